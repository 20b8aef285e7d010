#include "support/harvested.h"

#include "support/temp_folder.h"
#include "text/cp1251.h"

namespace harvester::testing {

Harvested harvested_in(const std::filesystem::path& working_folder)
{
    Harvested result{stored_records(working_folder / "zevaro.mdb"), {}};
    for (const std::string folder : {"html", "images"})
        for (const std::string& file : files_under(working_folder / folder))
            result.files[folder + "/" + file] = read_file(working_folder / folder / file);
    return result;
}

void PrintTo(const Harvested& harvested, std::ostream* out)
{
    *out << "records:";
    for (const StoredRecord& record : harvested.records)
        *out << " " << record.number << "=" << cp1251_to_utf8(record.name);
    *out << "; files:";
    for (const auto& [name, bytes] : harvested.files)
        *out << " " << name << "(" << bytes.size() << ")";
}

} // namespace harvester::testing

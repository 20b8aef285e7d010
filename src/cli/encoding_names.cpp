#include "cli/encoding_names.h"

#include <utility>

namespace harvester {

const char* const export_encodings_taken = "utf-8, utf-8-bom or windows-1251";

namespace {

// The names as written in lower case, the help's own first.
const std::pair<const char*, ExportEncoding> encoding_names[] = {
    {"utf-8", ExportEncoding::utf8},
    {"utf8", ExportEncoding::utf8},
    {"utf-8-bom", ExportEncoding::utf8_bom},
    {"utf8-bom", ExportEncoding::utf8_bom},
    {"utf-8-sig", ExportEncoding::utf8_bom},
    {"windows-1251", ExportEncoding::windows_1251},
    {"windows1251", ExportEncoding::windows_1251},
    {"cp1251", ExportEncoding::windows_1251},
};

// ASCII letters only: a name with any other byte is none of the above.
std::string lower_case(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

std::optional<ExportEncoding> export_encoding_named(const std::string& name)
{
    const std::string lower = lower_case(name);
    for (const auto& [known, encoding] : encoding_names)
        if (lower == known)
            return encoding;
    return std::nullopt;
}

} // namespace harvester

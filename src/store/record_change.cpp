#include "store/record_change.h"

#include <array>

namespace harvester {

namespace {

constexpr std::array<const char*, 5> change_names = {"appended", "mended", "changed", "gone",
                                                     "back"};

} // namespace

const char* const change_columns[7] = {"category", "maker",     "name",   "image_file",
                                       "summary",  "page_text", "picture"};

const char* name_of(ChangeKind kind)
{
    return change_names[static_cast<std::size_t>(kind)];
}

ChangeKind change_named(const std::string& name)
{
    for (std::size_t i = 0; i < change_names.size(); ++i)
        if (name == change_names[i])
            return static_cast<ChangeKind>(i);
    return ChangeKind::changed;
}

} // namespace harvester

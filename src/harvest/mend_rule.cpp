#include "harvest/mend_rule.h"

#include <cstdint>
#include <optional>

namespace harvester {

namespace {

// A file as the stored entry and the fetch each have it.
struct FileAgain {
    bool was_whole;
    std::int64_t size_before; // 0 where no file was written
    bool whole_now;
    std::int64_t size_now;
};

bool no_worse(const FileAgain& file)
{
    return file.whole_now || (!file.was_whole && file.size_now >= file.size_before);
}

std::int64_t size_of(const std::optional<FileNote>& note)
{
    return note ? note->size : 0;
}

} // namespace

bool mend_is_no_worse(const JournalRecord& stored, const JournalRow& fetched)
{
    const FileAgain page{stored.page_whole, stored.page_size.value_or(0),
                         fetched.page_fault.empty(), size_of(fetched.page_copy)};
    const FileAgain picture{stored.picture_whole, stored.picture_size.value_or(0),
                            fetched.picture_fault.empty(), size_of(fetched.picture)};
    return no_worse(page) && no_worse(picture);
}

} // namespace harvester

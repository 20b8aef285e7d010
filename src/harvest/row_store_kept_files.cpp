// The rows of a RowStore stored into a store that keeps their files itself (a shared database):
// each record's page copy and picture go into the transaction that stores or mends it, taken
// from where they wait, and leave the working folder once that transaction committed.

#include "harvest/row_store.h"

#include "store/file_names.h"
#include "store/record_number.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace harvester {

namespace {

// ".number-4711-3-5.htm": the names RowStore::waiting_name gives.
const std::string waiting_prefix = ".number-";

} // namespace

void RowStore::remove_leftovers()
{
    for (const char* folder : {"html", "images"}) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().filename().string().starts_with(waiting_prefix))
                std::filesystem::remove(entry.path(), error);
        }
    }
}

void RowStore::let_go_waiting(WrittenRow& row)
{
    for (ByteString* file : {&row.waiting_page, &row.waiting_picture}) {
        if (file->empty())
            continue;
        ::unlink(file->c_str());
        waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), *file), waiting_.end());
        file->clear();
    }
}

// The new records between two mended ones go in one commit, under one taking of the numbers,
// each with its files, as into a folder (store_numbered).
void RowStore::store_keeping_files(std::vector<WrittenRow>& rows, std::int64_t run,
                                   const Stored& stored)
{
    std::size_t i = 0;
    while (i < rows.size()) {
        rows[i].journal.run = run;
        if (rows[i].mended_entry != 0) {
            if (!rows[i].kept) {
                const WaitingFiles files{rows[i].waiting_page, rows[i].waiting_picture,
                                         rows[i].kept_files.page_copy, rows[i].kept_files.picture};
                store_.rewrite_record(rows[i].record, rows[i].mended_entry, rows[i].journal,
                                      &files);
            }
            let_go_waiting(rows[i]);
            stored(rows[i].record, stored_as(rows[i]));
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < rows.size() && rows[end].mended_entry == 0)
            rows[end++].journal.run = run;
        std::vector<WaitingFiles> files;
        files.reserve(end - i);
        for (std::size_t k = i; k < end; ++k)
            files.push_back({rows[k].waiting_page, rows[k].waiting_picture});
        std::vector<RecordStore::NewRecord> group;
        for (std::size_t k = i; k < end; ++k)
            group.push_back({&rows[k].record, &rows[k].journal, &files[k - i]});
        store_.store_records(group, [&](std::int32_t first) {
            std::int32_t number = first;
            for (std::size_t k = i; k < end; ++k) {
                rows[k].record.number = number;
                rows[k].journal.number = number;
                if (!rows[k].waiting_picture.empty())
                    rows[k].record.image_file = image_path(number);
                number = wrapping_increment(number);
            }
        });
        for (; i < end; ++i) {
            let_go_waiting(rows[i]);
            stored(rows[i].record, stored_as(rows[i]));
        }
    }
}

} // namespace harvester

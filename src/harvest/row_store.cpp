#include "harvest/row_store.h"

#include "fetch/page_fetcher.h"
#include "harvest/product_page_reader.h"
#include "store/file_names.h"
#include "store/record_files.h"

#include <utility>

namespace harvester {

ProductRecord RowStore::store_row(ListingRow& row, const ByteString& category, std::int32_t number,
                                  FetchedRow* fetched, const std::function<std::int64_t()>& run_id)
{
    lines_.clear();
    // A row without a product page keeps the listing's picture and has no maker. The picture's
    // name is stored even when nothing could be fetched into it.
    ProductPage page{{}, row.image_url};
    ByteString image_file;
    const ByteString page_copy = page_copy_path(number);
    // A file made here needs its folder's entry synced too; one that was there only changes.
    const bool new_page_copy = !row.product_url.empty() && !file_exists(page_copy);
    bool new_picture = false;
    if (fetched != nullptr) {
        if (!row.product_url.empty()) {
            lines_ = std::move(fetched->page);
            page = read_fetched_product_page(lines_, number, row.image_url);
        }
        if (!page.image_url.empty()) {
            image_file = image_path(number);
            new_picture = !file_exists(image_file);
            page_fetcher::save_fetched_body(fetched->picture, image_file);
        }
    } else {
        if (!row.product_url.empty())
            page = read_product_page(row.product_url, number, lines_, row.image_url);
        if (!page.image_url.empty()) {
            image_file = image_path(number);
            new_picture = !file_exists(image_file);
            page_fetcher::fetch_to_file(page.image_url, image_file);
        }
    }

    // The files are on the disk before the commit that stores the record can be: a commit
    // lost in a power cut is harvested again, but a record whose files were lost would be
    // trusted and skipped. The commit itself stays unsynced.
    JournalRow journal{0, number, RowIdentity::of(row.product_url, row.name, row.summary), {}, {}};
    if (!row.product_url.empty())
        journal.page_copy = sync_file(page_copy);
    if (!image_file.empty())
        journal.picture = sync_file(image_file);
    if (new_page_copy && journal.page_copy)
        sync_folder_of(page_copy);
    if (new_picture && journal.picture)
        sync_folder_of(image_file);
    // Asked for only now, so that no write to the database comes between the files and their
    // syncs.
    journal.run = run_id();
    // The row's texts are not needed after this: they move into the record.
    ProductRecord record{number,
                         category,
                         std::move(page.maker),
                         std::move(row.name),
                         std::move(image_file),
                         std::move(row.summary),
                         lines_.text()};
    store_.append_record(record, &journal);
    return record;
}

} // namespace harvester

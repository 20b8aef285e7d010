#include "harvest/row_store.h"

#include "fetch/page_fetcher.h"
#include "harvest/product_page_reader.h"
#include "store/file_names.h"
#include "store/record_files.h"

#include <utility>

namespace harvester {

void RowStore::write_row(ListingRow& row, const ByteString& category, std::int32_t number,
                         FetchedRow* fetched)
{
    lines_.clear();
    // A row without a product page keeps the listing's picture and has no maker. The picture's
    // name is stored even when nothing could be fetched into it.
    ProductPage page{{}, row.image_url};
    ByteString image_file;
    const ByteString page_copy = page_copy_path(number);
    if (fetched != nullptr) {
        if (!row.product_url.empty()) {
            lines_ = std::move(fetched->page);
            page = read_fetched_product_page(lines_, number, row.image_url);
        }
        if (!page.image_url.empty()) {
            image_file = image_path(number);
            page_fetcher::save_fetched_body(fetched->picture, image_file);
        }
    } else {
        if (!row.product_url.empty())
            page = read_product_page(row.product_url, number, lines_, row.image_url);
        if (!page.image_url.empty()) {
            image_file = image_path(number);
            page_fetcher::fetch_to_file(page.image_url, image_file);
        }
    }

    JournalRow journal{0, number, RowIdentity::of(row.product_url, row.name, row.summary), {}, {}};
    if (!row.product_url.empty())
        journal.page_copy = syncs_.add(page_copy);
    if (!image_file.empty())
        journal.picture = syncs_.add(image_file);
    if (written_.empty())
        first_written_ = std::chrono::steady_clock::now();
    // The row's texts are not needed after this: they move into the record.
    written_.push_back({{number, category, std::move(page.maker), std::move(row.name),
                         std::move(image_file), std::move(row.summary), lines_.text()},
                        std::move(journal)});
}

bool RowStore::commit_due() const
{
    return !written_.empty()
           && (written_.size() >= groups_.rows
               || std::chrono::steady_clock::now() - first_written_ >= groups_.wait);
}

void RowStore::commit(const std::function<std::int64_t()>& run_id,
                      const std::function<void(const ProductRecord&)>& stored)
{
    if (written_.empty())
        return;
    std::vector<WrittenRow> rows = std::move(written_);
    written_.clear();
    // The files are on the disk before any commit that stores a record can be: a commit lost in
    // a power cut is harvested again, but a record whose files were lost would be trusted and
    // skipped. The commits themselves stay unsynced.
    syncs_.sync();
    // Asked for only now, so that nothing reaches the database before the syncs.
    const std::int64_t run = run_id();
    for (WrittenRow& row : rows) {
        row.journal.run = run;
        store_.append_record(row.record, &row.journal);
        stored(row.record);
    }
}

} // namespace harvester

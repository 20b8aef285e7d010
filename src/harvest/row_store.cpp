#include "harvest/row_store.h"

#include "fetch/page_fetcher.h"
#include "harvest/product_page_reader.h"
#include "store/file_names.h"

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

    const JournalRow journal{run_id(), number,
                             RowIdentity::of(row.product_url, row.name, row.summary)};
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

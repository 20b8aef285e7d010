#pragma once

#include "store/product_record.h"

#include <cstdint>
#include <utility>

namespace harvester::testing {

// The seven columns of the product table, in the order a record fills them.
inline constexpr const char* all_columns =
    "Number, Category, Maker, Name, ImageFile, Summary, PageText";

// A record of plain texts, numbered `number`, for the tests of the stores.
inline ProductRecord record(std::int32_t number, ByteString name = "Name")
{
    ProductRecord r;
    r.number = number;
    r.category = "Category";
    r.maker = "Maker";
    r.name = std::move(name);
    r.image_file = "images/00000001.jpg";
    r.summary = "Summary";
    r.page_text = "Page\r\n";
    return r;
}

} // namespace harvester::testing

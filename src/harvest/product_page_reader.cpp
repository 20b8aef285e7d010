#include "harvest/product_page_reader.h"

namespace harvester {

// Placeholder until the product page reader lands.
ByteString read_product_page(const ByteString&, std::int32_t, LineList&, ByteString&) { return {}; }
ByteString clean_product_page(LineList&, ByteString&) { return {}; }

} // namespace harvester

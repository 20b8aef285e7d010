#include "harvest/listing_reader.h"

namespace harvester {

// Placeholder until the listing reader lands.
ListingHead ListingReader::read_listing_head(LineList&, std::int32_t) { return {}; }
bool ListingReader::first_row(LineList&) { return false; }
NextRow ListingReader::next_row() { return {}; }

} // namespace harvester

#include "harvest/row_store.h"

namespace harvester {

namespace {

FileValidators validators_of(const page_fetcher::FetchOutcome& outcome)
{
    return {outcome.validators.etag, outcome.validators.last_modified};
}

} // namespace

// A refresh asks again with what the last answers said of the files; an update compares the
// listing's picture address with the one the row had.
void RowStore::note_fetched_from(JournalRow& journal, const page_fetcher::FetchOutcome& page,
                                 const page_fetcher::FetchOutcome& picture,
                                 const ByteString& picture_address,
                                 const ByteString& listing_picture)
{
    journal.page_validators = validators_of(page);
    journal.picture_validators = validators_of(picture);
    journal.picture_address = picture_address;
    journal.listing_picture = listing_picture;
}

} // namespace harvester

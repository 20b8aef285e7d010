#pragma once

#include "fetch/page_fetcher.h"
#include "store/harvest_journal.h"
#include "text/byte_string.h"

#include <optional>

namespace harvester {

// What a refresh asks the site for again of a record stored whole, from what its journal entry
// noted of the answers that gave its files: each file conditionally where its answer gave
// validators, so that a file left as it was comes as a 304 and is kept as stored; and, where the
// site gave none for the picture, the picture only when its address changed. The product page is
// always asked for.
struct RefreshAsk {
    page_fetcher::Validators page;
    page_fetcher::Validators picture;
    // The picture's address as it was fetched for the stored file; empty for none.
    ByteString picture_address;

    // None for an entry that noted no picture address (written before that note): the refresh
    // then fetches both files as a harvest does.
    static std::optional<RefreshAsk> of(const JournalRecord& stored);

    enum class Picture {
        fetch, // its address changed: fetched as in a harvest
        ask,   // asked for conditionally
        keep,  // not asked for: the stored file is kept
    };
    Picture picture_at(const ByteString& address) const;
};

} // namespace harvester

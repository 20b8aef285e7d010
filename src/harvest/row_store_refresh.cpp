// What a refresh keeps of a record stored whole: the files the site found as they were are not
// written again, and keep what the journal noted of the answers that gave them.

#include "harvest/row_store.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace harvester {

namespace {

FileValidators noted(const page_fetcher::Validators& validators)
{
    return {validators.etag, validators.last_modified};
}

} // namespace

bool RowStore::take_picture(const ByteString& address, const ByteString& path, FetchedRow* fetched,
                            const RefreshAsk* ask, page_fetcher::FetchOutcome& outcome,
                            std::optional<page_fetcher::WrittenFile>& written)
{
    const bool conditional = ask && ask->picture_at(address) == RefreshAsk::Picture::ask;
    if (fetched != nullptr) {
        outcome = fetched->picture.outcome;
        if (conditional && outcome.not_modified()) {
            outcome = {};
            return false;
        }
        page_fetcher::save_fetched_body(fetched->picture, path, &written);
        return true;
    }
    page_fetcher::fetch_to_file(address, path, outcome,
                                conditional ? ask->picture : page_fetcher::Validators{}, &written);
    if (!(conditional && outcome.not_modified()))
        return true;
    // The 304 brought no body: the file it left goes, and the stored one stays.
    outcome = {};
    written.reset();
    ::unlink(path.c_str());
    std::erase(waiting_, path);
    return false;
}

bool RowStore::passed_over(const std::vector<WrittenRow>& rows, const Stored& stored)
{
    if (!std::all_of(rows.begin(), rows.end(), [](const WrittenRow& row) { return row.kept; }))
        return false;
    for (const WrittenRow& row : rows)
        stored(row.record, stored_as(row));
    return true;
}

void RowStore::keep_validators(JournalRow& journal, KeptFiles kept, const RefreshAsk& ask)
{
    if (kept.page_copy)
        journal.page_validators = noted(ask.page);
    if (kept.picture) {
        journal.picture_validators = noted(ask.picture);
        journal.picture_address = ask.picture_address;
    }
}

void RowStore::note_kept_files(JournalRow& journal, KeptFiles kept, std::int32_t number)
{
    if (kept.page_copy)
        journal.page_copy = store_.stored_page_copy(number);
    if (kept.picture)
        journal.picture = store_.stored_picture(number);
}

} // namespace harvester

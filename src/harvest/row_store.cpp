#include "harvest/row_store.h"

#include "fetch/page_fetcher.h"
#include "harvest/mend_rule.h"
#include "harvest/product_page_reading.h"
#include "harvest/record_changes.h"
#include "store/file_names.h"
#include "store/record_files.h"
#include "text/failure.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>

namespace harvester {

namespace {

// Where a file of a record being mended is written until it replaces the old one: a name no
// record has, in the same folder, so that the rename is atomic.
ByteString beside(const ByteString& path)
{
    const std::size_t slash = path.rfind('/');
    return path.substr(0, slash + 1) + ".mend-" + path.substr(slash + 1);
}

// "Cannot put in place file "html/.mend-7.htm". No space left on device"
[[noreturn]] void fail_to(const char* action, const ByteString& path, int error)
{
    throw Failure(std::string("Cannot ") + action + " file \"" + path + "\". "
                  + system_error_text(error));
}

void remove_file(const ByteString& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        fail_to("remove", path, errno);
}

// The note of the picture as it was written; none where no file was made.
std::optional<FileNote> note_of(std::optional<page_fetcher::WrittenFile> written)
{
    if (!written)
        return std::nullopt;
    return FileNote{written->size, std::move(written->sha256)};
}

} // namespace

RowStore::~RowStore()
{
    for (const ByteString& file : waiting_)
        ::unlink(file.c_str());
}

// ".number-4711-3-5.htm" beside "5.htm": the process and its count make it a name no other
// harvester in a shared folder uses, and no record has.
ByteString RowStore::waiting_name(const ByteString& path)
{
    const std::size_t slash = path.rfind('/');
    ByteString name = path.substr(0, slash + 1) + ".number-" + std::to_string(::getpid()) + "-"
                      + std::to_string(++waiting_count_) + "-" + path.substr(slash + 1);
    waiting_.push_back(name);
    return name;
}

// Inside the commit that gives the row its number: the files take the number's names; the
// caller syncs `folders` before the commit.
void RowStore::name_by_number(WrittenRow& row, std::int32_t number,
                              std::vector<ByteString>& folders)
{
    row.record.number = number;
    row.journal.number = number;
    const std::pair<const ByteString*, ByteString> files[] = {
        {&row.waiting_page, page_copy_path(number)}, {&row.waiting_picture, image_path(number)}};
    for (const auto& [waiting, final] : files) {
        if (waiting->empty())
            continue;
        if (::rename(waiting->c_str(), final.c_str()) != 0) {
            // A picture address that gave nothing leaves no file.
            if (errno != ENOENT)
                fail_to("name", *waiting, errno);
            remove_file(final);
        }
        waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), *waiting), waiting_.end());
        if (std::find(folders.begin(), folders.end(), final) == folders.end())
            folders.push_back(final);
    }
    if (!row.waiting_picture.empty())
        row.record.image_file = image_path(number);
}

void RowStore::write_row(ListingRow& row, const ByteString& category, std::int32_t number,
                         FetchedRow* fetched, const JournalRecord* mended,
                         const ProductRecord* changed_from, const RefreshAsk* ask)
{
    // A row without a product page keeps the listing's picture and has no maker. The picture's
    // name is stored even when nothing could be fetched into it.
    ProductPage page{{}, row.image_url};
    ByteString image_file;
    const ByteString page_copy = page_copy_path(number);
    // Files of a record mended wait beside the old ones; those of a new record numbered at its
    // commit wait for the number. A store that keeps the files takes them from where they wait.
    const bool keeps = store_.keeps_files();
    const bool waits = keeps || (!mended && store_.numbers_at_commit());
    // A refresh asks again only for a record stored whole, which it compares with.
    if (changed_from == nullptr)
        ask = nullptr;
    page_fetcher::FetchOutcome page_outcome;
    page_fetcher::FetchOutcome picture_outcome;
    // The files' notes are taken from the bytes as they are written, not read back.
    std::optional<FileNote> page_note;
    std::optional<page_fetcher::WrittenFile> picture_note;
    ByteString page_text;
    KeptFiles kept_files;
    ByteString page_copy_written;
    if (!row.product_url.empty()) {
        page_fetcher::FetchedBody fetched_now;
        if (fetched != nullptr)
            page_outcome = fetched->page_outcome;
        else
            fetched_now.pieces.push_back(
                page_fetcher::fetch_text(row.product_url, page_outcome,
                                         ask ? ask->page : page_fetcher::Validators{}));
        kept_files.page_copy = ask && page_outcome.not_modified();
        if (kept_files.page_copy) {
            page = {changed_from->maker, ask->picture_address};
        } else {
            page_copy_written = mended && !keeps ? beside(page_copy)
                                : waits          ? waiting_name(page_copy)
                                                 : page_copy;
            // The raw copy is written as the page is read, before anything of it is cut; a
            // failure there ends the reading.
            ReadPage read = read_product_page(fetched != nullptr ? fetched->page : fetched_now,
                                              page_copy_written, row.image_url);
            page = std::move(read.page);
            page_text = std::move(read.text);
            page_note = std::move(read.copy);
        }
        // The page's bytes go once read.
        if (fetched != nullptr)
            fetched->page = {};
    }
    ByteString picture_written;
    if (!page.image_url.empty()) {
        image_file = image_path(number);
        kept_files.picture =
            fetched != nullptr
                ? fetched->picture_kept
                : ask && ask->picture_at(page.image_url) == RefreshAsk::Picture::keep;
        if (!kept_files.picture) {
            picture_written = mended && !keeps ? beside(image_file)
                              : waits          ? waiting_name(image_file)
                                               : image_file;
            kept_files.picture = !take_picture(page.image_url, picture_written, fetched, ask,
                                               picture_outcome, picture_note);
            if (kept_files.picture)
                picture_written.clear();
        }
    }

    JournalRow journal{0,
                       number,
                       RowIdentity::of(row.product_url, row.name, row.summary),
                       {},
                       {},
                       page_outcome.fault,
                       picture_outcome.fault};
    note_fetched_from(journal, page_outcome, picture_outcome, page.image_url, row.image_url);
    if (ask)
        keep_validators(journal, kept_files, *ask);
    std::vector<Replacement> replacements;
    // Files that go into the store need no sync of their own: its commit keeps them.
    const auto note = [&](const ByteString& path, std::optional<FileNote> written) {
        return keeps ? written : syncs_.add_written(path, std::move(written));
    };
    if (!row.product_url.empty() && !kept_files.page_copy) {
        journal.page_copy = note(page_copy_written, std::move(page_note));
        if (mended && !keeps)
            replacements.push_back({page_copy_written, page_copy});
    }
    if (!image_file.empty() && !kept_files.picture) {
        journal.picture = note(picture_written, note_of(std::move(picture_note)));
        // A picture address that gave nothing leaves no file: the old one goes.
        if (mended && !keeps)
            replacements.push_back({picture_written, image_file});
    }
    for (const std::optional<FileNote>* note : {&journal.page_copy, &journal.picture})
        if (*note)
            bytes_written_ += (*note)->size;
    // The row's texts are not needed after this: they move into the record.
    ProductRecord record{number,
                         category,
                         std::move(page.maker),
                         std::move(row.name),
                         std::move(image_file),
                         std::move(row.summary),
                         kept_files.page_copy ? changed_from->page_text : std::move(page_text)};
    // What came again must not make the stored record worse, and a record found as it was is
    // not written again: then its files, row and journal entry stay as they are, and what came
    // goes.
    const bool kept = mended && !mend_is_no_worse(*mended, journal);
    // A listing picture address that moved is noted even where the picture's bytes stayed, so
    // that the next update does not see the move again; so is the page's, for a refresh.
    const bool listing_picture_moved =
        mended && changed_from
        && ((mended->listing_picture && *mended->listing_picture != journal.listing_picture)
            || (ask && ask->picture_address != journal.picture_address));
    const bool unchanged =
        !kept
        && found_unchanged(journal, record, mended != nullptr, mended ? changed_from : nullptr,
                           row.product_url, kept_files.picture)
        && !listing_picture_moved;
    if (kept || unchanged) {
        for (const Replacement& file : replacements)
            remove_file(file.written);
        replacements.clear();
    } else {
        note_kept_files(journal, kept_files, number);
    }
    if (written_.empty())
        first_written_ = std::chrono::steady_clock::now();
    written_.push_back({std::move(record), std::move(journal), mended ? mended->entry : 0,
                        kept || unchanged, unchanged, std::move(replacements),
                        waits && !page_copy_written.empty() ? page_copy_written : ByteString(),
                        waits ? picture_written : ByteString(), kept_files,
                        changed_from != nullptr});
    if (kept && keeps)
        let_go_waiting(written_.back());
}

// Notes in `journal` the history lines of the record written: for one the site may have changed
// (`changed_from`), each value that differs from what its row holds, and true where none does;
// else, where an update notes its history, that it was appended or mended.
bool RowStore::found_unchanged(JournalRow& journal, const ProductRecord& record, bool mends,
                               const ProductRecord* changed_from, const ByteString& address,
                               bool picture_kept)
{
    if (changed_from != nullptr) {
        // The picture as it is before its replacement is put in place; one kept as stored is
        // the same on both sides, and not read.
        journal.changes =
            changed_columns(*changed_from,
                            picture_kept ? journal.picture : store_.stored_picture(record.number),
                            store_.as_stored(record), journal.picture);
        if (journal.changes.empty())
            return true;
    } else if (notes_history_) {
        journal.changes.push_back({});
        journal.changes.back().change = mends ? ChangeKind::mended : ChangeKind::appended;
    }
    for (ChangeLine& line : journal.changes) {
        line.name = record.name;
        line.address = address;
    }
    return false;
}

// The files of mended records take the place of the old ones, on the disk before the records
// that now call them whole are rewritten. A power cut before the rewrite leaves the old record
// with whole files, still noted as incomplete: it is mended again.
void RowStore::put_in_place(const std::vector<WrittenRow>& rows)
{
    std::vector<ByteString> folders;
    for (const WrittenRow& row : rows)
        for (const Replacement& file : row.replacements) {
            if (::rename(file.written.c_str(), file.final.c_str()) != 0) {
                if (errno != ENOENT)
                    fail_to("put in place", file.written, errno);
                // Nothing came into the new file: the old one goes as well.
                remove_file(file.final);
            }
            if (std::find(folders.begin(), folders.end(), file.final) == folders.end())
                folders.push_back(file.final);
        }
    for (const ByteString& file : folders)
        sync_folder_of(file);
}

bool RowStore::commit_due() const
{
    return !written_.empty()
           && (written_.size() >= groups_.rows
               || std::chrono::steady_clock::now() - first_written_ >= groups_.wait);
}

RowStored RowStore::stored_as(const WrittenRow& row)
{
    const bool whole = row.journal.page_fault.empty() && row.journal.picture_fault.empty();
    if (row.unchanged)
        return RowStored::unchanged;
    if (row.kept)
        return row.stored_whole ? RowStored::kept_as_stored : RowStored::kept;
    if (row.mended_entry != 0 && !row.journal.changes.empty()
        && row.journal.changes.front().change == ChangeKind::changed)
        return RowStored::changed;
    if (row.mended_entry != 0)
        return whole ? RowStored::mended : RowStored::still_incomplete;
    return whole ? RowStored::appended : RowStored::appended_incomplete;
}

void RowStore::commit(const std::function<std::int64_t()>& run_id, const Stored& stored)
{
    raise_lost();
    store_beside(run_id, stored);
    if (written_.empty())
        return;
    std::vector<WrittenRow> rows = std::move(written_);
    written_.clear();
    if (passed_over(rows, stored))
        return;
    if (store_.keeps_files()) {
        store_keeping_files(rows, run_id(), stored);
        return;
    }
    // The files are on the disk before any commit that stores a record can be: a commit lost in
    // a power cut is harvested again, but a record whose files were lost would be trusted and
    // skipped. The commits themselves stay unsynced. Files that wait for their numbers are
    // synced once they took them, in the same sync (store_numbered), unless a mended row's
    // files must be in place first.
    const bool numbered = store_.numbers_at_commit();
    if (!numbered || std::any_of(rows.begin(), rows.end(), [](const WrittenRow& row) {
            return !row.replacements.empty();
        }))
        syncs_.sync();
    store_in_order(rows, run_id, stored);
}

// After the syncs of the rows' files: the files of mended records put in place, then the
// records stored in order.
void RowStore::store_in_order(std::vector<WrittenRow>& rows,
                              const std::function<std::int64_t()>& run_id, const Stored& stored)
{
    if (passed_over(rows, stored))
        return;
    const bool numbered = store_.numbers_at_commit();
    put_in_place(rows);
    // Asked for only now, so that nothing reaches the database before the syncs.
    const std::int64_t run = run_id();
    if (numbered) {
        store_numbered(rows, run, stored);
        return;
    }
    for (WrittenRow& row : rows) {
        row.journal.run = run;
        if (row.mended_entry != 0) {
            if (!row.kept)
                store_.rewrite_record(row.record, row.mended_entry, row.journal);
        } else {
            store_.store_record(row.record, row.journal, [](std::int32_t) {});
        }
        stored(row.record, stored_as(row));
    }
}

// The new records between two mended ones go in one commit, under one taking of the numbers:
// their files renamed, then synced once for all of them.
void RowStore::store_numbered(std::vector<WrittenRow>& rows, std::int64_t run, const Stored& stored)
{
    std::size_t i = 0;
    while (i < rows.size()) {
        rows[i].journal.run = run;
        if (rows[i].mended_entry != 0) {
            if (!rows[i].kept)
                store_.rewrite_record(rows[i].record, rows[i].mended_entry, rows[i].journal);
            stored(rows[i].record, stored_as(rows[i]));
            ++i;
            continue;
        }
        std::size_t end = i;
        std::vector<RecordStore::NewRecord> group;
        for (; end < rows.size() && rows[end].mended_entry == 0; ++end) {
            rows[end].journal.run = run;
            group.push_back({&rows[end].record, &rows[end].journal});
        }
        store_.store_records(group, [&](std::int32_t first) {
            std::vector<ByteString> folders;
            std::int32_t number = first;
            for (std::size_t k = i; k < end; ++k) {
                name_by_number(rows[k], number, folders);
                number = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
            }
            // The files' bytes and new names reach the disk before the commit that names them.
            if (syncs_.pending())
                syncs_.sync();
            else
                for (const ByteString& file : folders)
                    sync_folder_of(file);
        });
        for (; i < end; ++i)
            stored(rows[i].record, stored_as(rows[i]));
    }
}

} // namespace harvester

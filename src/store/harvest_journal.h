#pragma once

#include "store/record_change.h"
#include "store/record_files.h"
#include "text/byte_string.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace harvester {

// How a run or a batch ended. A run killed on its way stays `running`: with the working folder
// locked while a run goes, a run found `running` later is one that never came to its end.
enum class RunState { running, ended, failed, stopped };

// What a run or a batch does: harvest every row of its categories, or keep the folder current
// with them (--update). A continued run goes on in the mode it began in. The journal keeps it
// as a text, so that later modes can join; a run noted before modes were kept reads as a
// harvest, which is what every run was then.
enum class RunMode { harvest, update, refresh };

// Whether a run of `mode` keeps the folder current: an update, or a refresh, which is one that
// fetches every stored record's product page again.
inline bool keeps_current(RunMode mode)
{
    return mode != RunMode::harvest;
}

// A mode as the journal spells it, and back; an unknown or missing name reads as a harvest.
const char* name_of(RunMode mode);
RunMode mode_named(const std::string& name);

// What identifies a listing row among the rows a run stored: its product address, or its name
// and summary when it has none.
struct RowIdentity {
    ByteString product_address;
    ByteString name;
    ByteString summary;

    static RowIdentity of(const ByteString& product_address, const ByteString& name,
                          const ByteString& summary);
    auto operator<=>(const RowIdentity&) const = default;
};

// What the answer that gave a file said of it for asking again whether it changed: its ETag and
// its Last-Modified as sent; empty where it gave none.
struct FileValidators {
    std::string etag;
    std::string last_modified;

    bool empty() const { return etag.empty() && last_modified.empty(); }
    bool operator==(const FileValidators&) const = default;
};

// A stored record's entry in the journal, written in the same transaction as the record:
// also the notes of its page copy and picture as they stood on the disk, none for a file
// that was not there.
struct JournalRow {
    std::int64_t run = 0;
    std::int32_t number = 0;
    RowIdentity row;
    std::optional<FileNote> page_copy;
    std::optional<FileNote> picture;
    // What was wrong with the fetch of the product page and of the picture: the status, "broke
    // off after N of M bytes", ...; empty for one that came whole or was not made.
    std::string page_fault;
    std::string picture_fault;
    // The lines of the record's history an update notes with it (appended, mended, changed),
    // written in the same transaction; the run and number are the entry's.
    std::vector<ChangeLine> changes = {};
    // The validators of the answers that gave the page copy and the picture, for a refresh to ask
    // with; the picture's address as it was fetched; and the listing row's own picture address,
    // for an update to see it change.
    FileValidators page_validators = {};
    FileValidators picture_validators = {};
    ByteString picture_address = {};
    ByteString listing_picture = {};
};

// A journaled record whose page copy or picture is not as its entry says.
struct DamagedFile {
    std::int32_t number = 0;
    ByteString path;
    std::string what; // "missing", "N bytes, journal N", "another digest"
    // The entry notes the record incomplete: the file is, most likely, the one a mend put in
    // place before a kill or a power cut lost the commit that would have rewritten the entry.
    bool mend_cut_short = false;
    // The address of the category whose run stored the entry: an update of it mends the file.
    ByteString category;

    bool operator==(const DamagedFile&) const = default;
};

// What a check of the journaled records' files found.
struct FilesCheck {
    std::int64_t records = 0; // journaled records whose files have notes
    std::vector<DamagedFile> damaged;
};

// A record as the journal knows it: the row it came from and its number.
struct JournalRecord {
    RowIdentity row;
    std::int32_t number = 0;
    // The entry itself, for rewriting it when the record is mended.
    std::int64_t entry = 0;
    // Whether its product page and picture came whole; an entry older than that note counts as
    // whole.
    bool whole = true;
    // The sizes its page copy and picture had when it was stored; none where no file was
    // written, or for an entry older than that note.
    std::optional<std::int64_t> page_size;
    std::optional<std::int64_t> picture_size;
    // Each of the two on its own (`whole` is both), for a mend to be no worse file by file.
    bool page_whole = true;
    bool picture_whole = true;
    // Where the store keeps the files itself (a shared database): whether they are there with
    // the sizes noted. None where they lie in the working folder.
    std::optional<bool> files_in_store = std::nullopt;
    // As its JournalRow had them; none of the addresses for an entry older than that note.
    FileValidators page_validators = {};
    FileValidators picture_validators = {};
    std::optional<ByteString> picture_address = std::nullopt;
    std::optional<ByteString> listing_picture = std::nullopt;
};

// Whether the page copy and picture of `record` are in the working folder (or in the store that
// keeps them, as it said) with the sizes its entry noted: a file cut or lost since (a power cut
// before it reached the disk, a hand that removed it) is not. Only the sizes are looked at, so
// that an update reads no file.
bool files_as_noted(const JournalRecord& record);

struct JournalRun {
    std::int64_t id = 0;
    RunState state = RunState::running;
    RunMode mode = RunMode::harvest;
    // When it began and when it last ended, as the journal has them ("2026-01-05T02:41:13Z");
    // `ended` empty while it runs, and for an end noted before ends were kept.
    std::string started;
    std::string ended;
};

// A list file, by its absolute path and the SHA-256 of its bytes.
struct ListFile {
    std::string path;
    std::string sha256;
};

struct JournalBatch {
    std::int64_t id = 0;
    std::string sha256;
    RunState state = RunState::running;
    // The lines before it ended normally.
    std::int32_t next_line = 0;
    RunMode mode = RunMode::harvest;
    // As JournalRun's.
    std::string started;
    std::string ended;
};

// Where a run of a batch stands in it.
struct BatchLine {
    std::int64_t batch = 0;
    std::int32_t line = 0;
    ListFile list;
};

// The operations of a run journal, wherever it is kept.
class HarvestJournal {
public:
    virtual ~HarvestJournal() = default;

    // The latest run of `address` (the bytes as typed).
    virtual std::optional<JournalRun> last_run_of(const ByteString& address) = 0;
    virtual std::optional<JournalRun> run_of_batch_line(std::int64_t batch, std::int32_t line) = 0;
    // The records the run stored, in the order they were stored.
    virtual std::vector<JournalRecord> stored_records(std::int64_t run) = 0;
    // The records every run of `address` stored, in the order they were stored.
    virtual std::vector<JournalRecord> stored_records_of(const ByteString& address) = 0;
    virtual std::optional<JournalBatch> last_batch_of(const std::string& list_path) = 0;

    // A new run, `running`; `in_batch` null for a run of its own.
    virtual std::int64_t begin_run(const ByteString& address, const BatchLine* in_batch,
                                   RunMode mode) = 0;
    // A state other than `running` notes the time of the end too.
    virtual void set_run_state(std::int64_t run, RunState state) = 0;
    // A run continued in another mode than it began in (an unfinished harvest continued by
    // --update) goes on in that one.
    virtual void set_run_mode(std::int64_t run, RunMode mode) = 0;
    virtual std::int64_t begin_batch(const ListFile& list, RunMode mode) = 0;
    virtual void set_batch_next_line(std::int64_t batch, std::int32_t next_line) = 0;
    virtual void set_batch_state(std::int64_t batch, RunState state) = 0;
    virtual void set_batch_mode(std::int64_t batch, RunMode mode) = 0;

    // The records' history (record_change.h): lines noted at a run's end (gone, back), in one
    // transaction; the numbers of the records last noted gone; the lines of a range, in the
    // order they were noted. The program never deletes a line.
    virtual void note_changes(const std::vector<ChangeLine>& lines) = 0;
    virtual std::vector<std::int32_t> gone_numbers() = 0;
    virtual std::vector<ChangeLine> changes(const ChangeRange& range) = 0;
};

} // namespace harvester

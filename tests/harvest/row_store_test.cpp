// The order in which a harvest puts a record's files and the record itself on the disk, seen in
// the real program: a preloaded library (tests/support/sync_recorder.cpp) records each file the
// program creates, writes and syncs in its working folder, and the test replays that record.
// Whatever a power cut keeps of the database, it can only be what was written to it; so at every
// write to zevaro.mdb or its log, every page copy and picture written before must already be
// synced, and every one created must have had its folder synced since (or the file system
// holding them synced as a whole). A file of a mend takes the place of the old one by a rename,
// which must not come before its bytes are synced either. Where syncfs is not known to reach the
// disk, as on FUSE, the program must keep that order with a sync of each file and folder.

#include "store/file_names.h"
#include "store/group_sync.h"
#include "support/fuse_folder.h"
#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/listing_pages.h"
#include "support/paged_listings.h"
#include "support/program_run.h"
#include "support/scoped_environment.h"
#include "support/test_database.h"
#include "text/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// What the replay of one program's record found.
struct Replay {
    std::size_t database_writes = 0;
    // Page copies and pictures synced at least once.
    std::set<std::string> synced;
    // The first write to the database that names a record whose page copy or picture was not
    // synced, or whose folder entry was not; empty when none did. A record is named by its
    // picture; its page copy has the same number.
    std::string fault;
    // The pictures that writes to the database named.
    std::set<std::string> named;
    // The first write to the database while any file at all was unsynced: where the next rows'
    // files are written while a group is synced, this is no fault, but it shows that the two
    // went on at once.
    std::string written_beside;
    // Files still unsynced, or created without their folder synced, when the program ended.
    std::set<std::string> left_unsynced;
    // Syncs of a whole file system (syncfs).
    std::size_t file_system_syncs = 0;
    // Renames of a page copy or picture over one that was there.
    std::size_t replacements = 0;
};

// "/w/html/12.htm" for "/w/images/00000012.jpg": the page copy of the same record.
std::string page_copy_of(const fs::path& picture)
{
    const std::string digits = picture.stem().string();
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    return (picture.parent_path().parent_path() / "html" / (digits.substr(first) + ".htm"))
        .string();
}

Replay replay(const std::string& events, const fs::path& folder)
{
    const std::set<std::string> output_folders = {(folder / "html").string(),
                                                  (folder / "images").string()};
    // Each file by the event of its last write, or of its creation, not synced since.
    std::map<std::string, int> unsynced;
    std::map<std::string, int> entry_unsynced;
    // Where a sync began (B), by the path it names: a write after it may not be in it. A sync
    // recorded without its beginning takes what was written before its end.
    std::map<std::string, int> begun;
    Replay result;
    std::istringstream lines(events);
    std::string line;
    const auto first_unsynced = [&](const fs::path& file) -> std::string {
        if (unsynced.count(file.string()) == 1)
            return file.string();
        if (entry_unsynced.count(file.string()) == 1)
            return "the folder entry of " + file.string();
        return "";
    };
    for (int number = 1; std::getline(lines, line); ++number) {
        if (line.size() < 3) {
            ADD_FAILURE() << "event " << number << ": " << line;
            continue;
        }
        const char kind = line[0];
        // A rename names the new path after a tab.
        const std::size_t tab = line.find('\t');
        const fs::path path = line.substr(2, tab == std::string::npos ? tab : tab - 2);
        const fs::path to = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        const bool output = output_folders.count(path.parent_path().string()) == 1;
        const bool database =
            path.parent_path() == folder && path.filename().string().rfind("zevaro.mdb", 0) == 0;
        const auto sync_began = [&] {
            const auto found = begun.find(std::string(1, kind) + path.string());
            const int began = found == begun.end() ? number : found->second;
            if (found != begun.end())
                begun.erase(found);
            return began;
        };
        switch (kind) {
        case 'C':
            if (output)
                entry_unsynced[path.string()] = number;
            break;
        case 'N': {
            result.named.insert(path.string());
            std::string why = first_unsynced(path);
            if (why.empty())
                why = first_unsynced(page_copy_of(path));
            if (result.fault.empty() && !why.empty())
                result.fault = "event " + std::to_string(number) + ", a write to the database "
                               + "naming " + path.string() + ", while " + why + " was not synced";
            break;
        }
        case 'W':
            if (output)
                unsynced[path.string()] = number;
            if (database) {
                ++result.database_writes;
                if (result.written_beside.empty() && !(unsynced.empty() && entry_unsynced.empty()))
                    result.written_beside =
                        "event " + std::to_string(number) + ", a write to "
                        + path.filename().string() + ", while "
                        + (unsynced.empty() ? "the folder entry of " + entry_unsynced.begin()->first
                                            : unsynced.begin()->first)
                        + " was not synced";
            }
            break;
        case 'H':
            break;
        case 'B':
            // A sync of a file or folder ends in S, one of the file system in F.
            begun["S" + path.string()] = number;
            begun["F" + path.string()] = number;
            break;
        case 'S': {
            const int began = sync_began();
            begun.erase("F" + path.string());
            if (output) {
                const auto file = unsynced.find(path.string());
                if (file != unsynced.end() && file->second < began)
                    unsynced.erase(file);
                result.synced.insert(path.string());
            }
            if (output_folders.count(path.string()) == 1)
                std::erase_if(entry_unsynced, [&](const auto& file) {
                    return fs::path(file.first).parent_path() == path && file.second < began;
                });
            break;
        }
        case 'F': {
            const int began = sync_began();
            begun.erase("S" + path.string());
            // The working folder lies on one file system: its sync takes every file and entry
            // written before it began.
            for (const auto& [file, written] : unsynced)
                if (written < began)
                    result.synced.insert(file);
            std::erase_if(unsynced, [&](const auto& file) { return file.second < began; });
            std::erase_if(entry_unsynced, [&](const auto& file) { return file.second < began; });
            ++result.file_system_syncs;
            break;
        }
        case 'R':
        case 'M': {
            // The new name holds the bytes of the old one, synced or not, as a new entry.
            const auto written = unsynced.find(path.string());
            const bool bytes_unsynced = written != unsynced.end();
            const int written_at = bytes_unsynced ? written->second : 0;
            if (bytes_unsynced)
                unsynced.erase(written);
            const bool synced_once = result.synced.erase(path.string()) == 1;
            unsynced.erase(to.string());
            entry_unsynced.erase(path.string());
            if (output_folders.count(to.parent_path().string()) == 0)
                break;
            if (kind == 'R') {
                ++result.replacements;
                if (bytes_unsynced && result.fault.empty())
                    result.fault = "event " + std::to_string(number) + ", a rename of "
                                   + path.string() + " over " + to.string() + ", while "
                                   + path.string() + " was not synced";
            }
            if (bytes_unsynced)
                unsynced[to.string()] = written_at;
            else if (synced_once)
                result.synced.insert(to.string());
            entry_unsynced[to.string()] = number;
            break;
        }
        case 'D':
            unsynced.erase(path.string());
            entry_unsynced.erase(path.string());
            result.synced.erase(path.string());
            break;
        default:
            ADD_FAILURE() << "unknown event " << line;
        }
    }
    for (const auto& [file, written] : unsynced)
        result.left_unsynced.insert(file);
    for (const auto& [file, created] : entry_unsynced)
        result.left_unsynced.insert(file);
    return result;
}

// How the program syncs the files in `folder`, by its file system.
GroupSync group_sync_of_folder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << folder;
    const GroupSync way = group_sync_of(fd);
    ::close(fd);
    return way;
}

class RowStoreOrderTest : public HarvestTest {
protected:
    RowStoreOrderTest() : HarvestTest(store_schema(), {20s, 20s}) {}

    fs::path events_log() const { return folder_.path() / "events.log"; }

    // The program's environment for the recorder, into a fresh log.
    void record_into(ScopedEnvironment& environment) const
    {
        fs::remove(events_log());
        environment.set("LD_PRELOAD", SYNC_RECORDER);
        environment.set("HARVESTER_SYNC_LOG", events_log().string());
        environment.set("HARVESTER_SYNC_FOLDER", fs::canonical(work_).string());
        // The sanitizers' runtime would insist on coming first among the libraries.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment.set("ASAN_OPTIONS",
                        std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
    }

    std::vector<std::string> in_work(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> all = {"-C", work_.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    Replay replay_recorded() const
    {
        return replay(fs::exists(events_log()) ? read_file(events_log()) : std::string(),
                      fs::canonical(work_));
    }

    // Runs the program with the recorder and replays what it did.
    Replay recorded_harvest(const std::vector<std::string>& arguments)
    {
        ScopedEnvironment environment;
        record_into(environment);
        const ProgramOutcome outcome =
            run_program(HARVESTER_PROGRAM, in_work(arguments), folder_.path());
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        return replay_recorded();
    }

    // A category of `rows` rows, the sample products over and over: more than a group of
    // records, so that groups are synced while the rows after them are fetched and written.
    std::string serve_many_rows(std::size_t rows)
    {
        const std::vector<std::string> sample = {"1001", "1002", "1003", "1004", "1005", "1006"};
        std::vector<std::string> products;
        for (std::size_t i = 0; i < rows; ++i)
            products.push_back(sample[i % sample.size()]);
        serve_category("many.html", listing_page("Many", sample_rows(products)));
        return site_address("many.html");
    }

    // The pictures in the working folder.
    std::set<std::string> pictures() const
    {
        std::set<std::string> files;
        for (const auto& entry : fs::directory_iterator(fs::canonical(work_) / "images"))
            files.insert(entry.path().string());
        return files;
    }

    // Each case a harvest, or an update, recorded and replayed: nothing reaches the database
    // before the files it names, and the files of the group are synced the `way` given.
    void expect_every_case_in_order(GroupSync way)
    {
        const std::vector<std::string> categories = {site_address("tools.html"),
                                                     site_address("garden.html")};
        struct Case {
            const char* what;
            std::vector<std::string> options;
            bool fresh; // into empty folders; else over the files of the case before
            bool mends; // an update of a harvest whose files were cut or lost since
        };
        const std::vector<Case> cases = {
            {"one connection, new files", {}, true, false},
            {"four connections, new files", {"--connections", "4"}, true, false},
            {"over the files of an earlier harvest, numbered again", {}, false, false},
            {"an update mending a page copy cut to nothing and a picture lost",
             {"--update"},
             true,
             true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.fresh)
                reset();
            else
                TestDatabase(working("zevaro.mdb")).exec("DELETE FROM zevaro_com_base");
            std::vector<std::string> arguments = c.options;
            arguments.insert(arguments.end(), categories.begin(), categories.end());
            std::set<std::string> mended;
            if (c.mends)
                mended = harvest_and_damage(categories);

            const Replay found = recorded_harvest(arguments);

            EXPECT_EQ(found.fault, "");
            EXPECT_TRUE(found.left_unsynced.empty()) << *found.left_unsynced.begin();
            ASSERT_EQ(records().size(), 8u);
            // Each category's rows are one group, committed at its end: nothing at all is
            // unsynced when the database is written.
            EXPECT_EQ(found.written_beside, "");
            // Every new record's write was seen by the picture it names.
            if (!c.mends) {
                EXPECT_EQ(found.named, pictures());
            }
            // The record saw every file: each page copy and picture written was synced, and the
            // database was written (each record's commit at least).
            if (c.mends) {
                for (const std::string& file : mended)
                    EXPECT_EQ(found.synced.count(file), 1u) << file;
                const std::set<std::string> files = output_files();
                EXPECT_TRUE(std::includes(files.begin(), files.end(), found.synced.begin(),
                                          found.synced.end()));
                EXPECT_GE(found.replacements, 1u);
                EXPECT_GE(found.database_writes, 2u);
            } else {
                EXPECT_EQ(found.synced, output_files());
                EXPECT_GE(output_files().size(), 8u);
                EXPECT_GE(found.database_writes, 8u);
            }
            if (way == GroupSync::each_file)
                EXPECT_EQ(found.file_system_syncs, 0u);
            else
                EXPECT_GE(found.file_system_syncs, 1u);
        }
    }

    // Harvests `categories` unrecorded, then, as a power cut leaves files whose bytes never
    // reached the disk, cuts a page copy to nothing and removes a picture of another record;
    // gives the two files, as the recorder names them.
    std::set<std::string> harvest_and_damage(const std::vector<std::string>& categories)
    {
        std::vector<std::string> all = {"-C", work_.string()};
        all.insert(all.end(), categories.begin(), categories.end());
        const ProgramOutcome outcome = run_program(HARVESTER_PROGRAM, all, folder_.path());
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        const fs::path work = fs::canonical(work_);
        const fs::path page = work / page_copy_file(2);
        const fs::path picture = work / picture_file(4);
        EXPECT_TRUE(fs::exists(page) && fs::exists(picture));
        fs::resize_file(page, 0);
        fs::remove(picture);
        return {page.string(), picture.string()};
    }

    // The page copies and pictures in the working folder.
    std::set<std::string> output_files() const
    {
        std::set<std::string> files;
        for (const char* folder : {"html", "images"})
            for (const auto& entry : fs::directory_iterator(fs::canonical(work_) / folder))
                files.insert(entry.path().string());
        return files;
    }
};

} // namespace

TEST_F(RowStoreOrderTest, EveryRecordsFilesAndTheirFolderEntriesAreSyncedBeforeTheDatabaseIsWritten)
{
    // Here syncfs takes the files where the working folder's file system is one it is known to
    // reach the disk on, as the temporary folder mostly is.
    expect_every_case_in_order(group_sync_of_folder(working("html")));
}

TEST_F(RowStoreOrderTest, OnFuseEachFileAndEachFolderIsSyncedBeforeTheDatabaseIsWritten)
{
    if (const std::string why = FuseFolder::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const FuseFolder fuse(work_);
    ASSERT_TRUE(fuse.mounted()) << fuse.why();
    ASSERT_EQ(group_sync_of_folder(working("html")), GroupSync::each_file);
    expect_every_case_in_order(GroupSync::each_file);
}

TEST_F(RowStoreOrderTest, TheRecorderSeesAWriteThatNoSyncFollowed)
{
    // The replay itself, on records of harvests that would not sync, or not in time: the tests
    // above and below rely on it to tell the orders apart. Record 1 is named by its picture.
    const fs::path work = "/w";
    const std::string page = "C /w/html/1.htm\nW /w/html/1.htm\n";
    const std::string picture = "C /w/images/00000001.jpg\nW /w/images/00000001.jpg\n";
    const std::string record_1 = "N /w/images/00000001.jpg\nW /w/zevaro.mdb-wal\n";
    struct Case {
        const char* what;
        std::string events;
        std::string fault;
        std::set<std::string> left_unsynced;
    };
    // clang-format off: the events of each case read best on one line with its fault.
    const std::vector<Case> cases = {
        {"the page copy's bytes never synced",
         page + "S /w/html\n" + record_1,
         "event 4, a write to the database naming /w/images/00000001.jpg, while /w/html/1.htm "
         "was not synced",
         {"/w/html/1.htm"}},
        {"the picture's folder entry never synced",
         picture + "S /w/images/00000001.jpg\n" + record_1,
         "event 4, a write to the database naming /w/images/00000001.jpg, while the folder "
         "entry of /w/images/00000001.jpg was not synced",
         {"/w/images/00000001.jpg"}},
        {"in order, file and folder",
         page + "S /w/html/1.htm\nS /w/html\n" + record_1 + "W /w/html/2.htm\n",
         "",
         {"/w/html/2.htm"}},
        {"in order, the file system", page + picture + "B /w/html\nF /w/html\n" + record_1, "", {}},
        {"written while the file system's sync ran, which may miss it",
         "B /w/html\n" + page + picture + "F /w/html\n" + record_1,
         "event 7, a write to the database naming /w/images/00000001.jpg, while "
         "/w/images/00000001.jpg was not synced",
         {"/w/html/1.htm", "/w/images/00000001.jpg"}},
        {"created while its folder's sync ran",
         page + "S /w/html/1.htm\nB /w/html\n" + picture
             + "S /w/images/00000001.jpg\nB /w/images\nC /w/images/2.jpg\nS /w/images\n"
             + "S /w/html\n" + record_1,
         "",
         {"/w/images/2.jpg"}},
        {"record 1 written while record 2's files are synced beside",
         page + picture + "B /w/html\nW /w/html/2.htm\nF /w/html\n" + record_1,
         "",
         {"/w/html/2.htm"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Replay found = replay(c.events, work);
        EXPECT_EQ(found.fault, c.fault);
        EXPECT_EQ(found.left_unsynced, c.left_unsynced);
        EXPECT_EQ(found.named, std::set<std::string>{"/w/images/00000001.jpg"});
        EXPECT_EQ(found.database_writes, 1u);
    }
    const Replay whole_file_system = replay(page + picture + "F /w/html\n" + record_1, work);
    EXPECT_EQ(whole_file_system.synced,
              (std::set<std::string>{"/w/html/1.htm", "/w/images/00000001.jpg"}));
    EXPECT_EQ(whole_file_system.written_beside, "");
    EXPECT_EQ(
        replay(page + picture + "F /w/html\nW /w/html/2.htm\n" + record_1, work).written_beside,
        "event 8, a write to zevaro.mdb-wal, while /w/html/2.htm was not synced");
}

TEST_F(RowStoreOrderTest,
       AMendsFilesReachTheDiskBeforeTheyReplaceTheOldOnesAndTheirNamesBeforeTheRecord)
{
    const std::string tools = site_address("tools.html");
    for (const char* connections : {"1", "4"}) {
        SCOPED_TRACE(std::string(connections) + " connections");
        reset();
        ASSERT_EQ(run(tools), RunEnd::returned);
        const Harvested fault_free = harvested_in(work_);

        // Records 2 and 3 stored with a cut picture and a cut product page, then mended.
        reset();
        Reply cut_picture;
        cut_picture.body = sample_file("jpg_zoom/1002.jpg");
        cut_picture.close_after = 100;
        serve_fault("jpg_zoom/1002.jpg", cut_picture, 1);
        Reply cut_page;
        cut_page.body = sample_file("descr/1003.html");
        cut_page.close_after = 300;
        serve_fault("descr/1003.html", cut_page, 1);
        ASSERT_EQ(run(tools), RunEnd::returned);
        ASSERT_NE(harvested_in(work_), fault_free);

        const Replay found = recorded_harvest({"--update", "--connections", connections, tools});

        EXPECT_EQ(found.fault, "");
        EXPECT_EQ(found.written_beside, "");
        EXPECT_TRUE(found.left_unsynced.empty()) << *found.left_unsynced.begin();
        // Both files of each of the two records took the place of the old ones.
        EXPECT_EQ(found.replacements, 4u);
        EXPECT_EQ(harvested_in(work_), fault_free);
    }
}

TEST_F(RowStoreOrderTest, AGroupSyncedBesideTheNextRowsHasItsRecordsStoredOnlyAfterItsSync)
{
    // 150 rows: over several connections the groups of 64 are synced while the rows after them
    // are fetched and written, and each group's records are stored once its own sync returned,
    // in order.
    const std::string many = serve_many_rows(150);
    for (const char* connections : {"1", "8"}) {
        SCOPED_TRACE(std::string(connections) + " connections");
        reset();

        const Replay found = recorded_harvest({"--connections", connections, many});

        EXPECT_EQ(found.fault, "");
        EXPECT_TRUE(found.left_unsynced.empty()) << *found.left_unsynced.begin();
        ASSERT_EQ(records().size(), 150u);
        EXPECT_EQ(numbers_of(records()).back(), 150);
        EXPECT_EQ(found.named, pictures());
        EXPECT_EQ(found.synced, output_files());
        // Over one connection each group is synced and committed after its last row; over
        // several the next rows are written beside its sync.
        if (std::string(connections) == "1") {
            EXPECT_EQ(found.written_beside, "");
        }
    }
}

TEST_F(RowStoreOrderTest, AStopDuringAGroupsSyncEndsAfterTheNextRecordWithEveryFileSyncedFirst)
{
    const std::string many = serve_many_rows(150);
    const fs::path hold = folder_.path() / "hold";
    for (const char* connections : {"1", "8"}) {
        SCOPED_TRACE(std::string(connections) + " connections");
        reset();
        fs::remove(hold);
        ScopedEnvironment environment;
        record_into(environment);
        // The first group's sync waits until the test lets it go on.
        environment.set("HARVESTER_SYNC_HOLD", hold.string());
        RunningProgram program(HARVESTER_PROGRAM, in_work({"--connections", connections, many}),
                               folder_.path());
        bool held = false;
        for (int i = 0; i < 3000 && !held; ++i) {
            held = fs::exists(events_log())
                   && read_file(events_log()).find("\nH ") != std::string::npos;
            if (!held)
                std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(held) << program.err();
        program.send(SIGINT);
        // The stop is seen at the end of the row being written; the sync goes on after it.
        std::ofstream(hold.string()).put('\n');
        const ProgramOutcome outcome = program.wait();

        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        const Replay found = replay_recorded();
        EXPECT_EQ(found.fault, "");
        EXPECT_TRUE(found.left_unsynced.empty()) << *found.left_unsynced.begin();
        // The group held, and the rows written while it was held, up to the stop: stored in
        // order, each with its files.
        const std::vector<StoredRecord> stored = records();
        ASSERT_GT(stored.size(), 64u);
        EXPECT_LT(stored.size(), 150u);
        EXPECT_EQ(numbers_of(stored).back(), static_cast<std::int32_t>(stored.size()));
        EXPECT_EQ(found.named, pictures());
        EXPECT_EQ(found.synced, output_files());
        const std::string ended =
            "run ended (stopped), " + std::to_string(stored.size()) + " records stored";
        EXPECT_NE(read_file(working("harvester.log")).find(ended), std::string::npos);
    }
}

namespace {

using RowStoreTest = HarvestTest;

} // namespace

TEST_F(RowStoreTest, TheJournalNotesEachFileOverAllItsBytes)
{
    // A picture of several reads' worth, its bytes unlike each other.
    std::string picture;
    for (std::size_t i = 0; picture.size() < 200 * 1024; ++i)
        picture += std::to_string(i * 7919) + ",";
    serve("jpg/1001.jpg", picture);
    ASSERT_EQ(run(site_address("tools.html")), RunEnd::returned);

    const std::vector<Row> notes = TestDatabase(working("zevaro.mdb"))
                                       .rows("SELECT picture_size, picture_sha256 FROM "
                                             "harvester_run_records WHERE number = 1");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(read_file(working("images/00000001.jpg")), picture);
    EXPECT_EQ(notes[0][0], std::to_string(picture.size()));
    EXPECT_EQ(notes[0][1], sha256_hex(picture));
}

TEST_F(RowStoreOrderTest, TheRecorderSeesAMendPutInPlaceTooEarly)
{
    // The replay of a mend's renames: the new file may take the old one's place only once its
    // bytes are synced, and the record may be rewritten only once the new entry is.
    const fs::path work = "/w";
    const std::string written = "C /w/html/.mend-1.htm\nW /w/html/.mend-1.htm\n";
    const std::string renamed = "R /w/html/.mend-1.htm\t/w/html/1.htm\n";
    const std::string record_1 = "N /w/images/00000001.jpg\nW /w/zevaro.mdb\n";
    struct Case {
        const char* what;
        std::string events;
        std::string fault;
        std::set<std::string> synced;
    };
    const std::vector<Case> cases = {
        {"in order",
         written + "S /w/html/.mend-1.htm\n" + renamed + "S /w/html\n" + record_1,
         "",
         {"/w/html/1.htm"}},
        {"in order, by a sync of the file system",
         written + "F /w/html\n" + renamed + "S /w/html\n" + record_1,
         "",
         {"/w/html/1.htm"}},
        {"put in place before its bytes were synced",
         written + renamed + "S /w/html/1.htm\nS /w/html\n" + record_1,
         "event 3, a rename of /w/html/.mend-1.htm over /w/html/1.htm, while "
         "/w/html/.mend-1.htm was not synced",
         {"/w/html/1.htm"}},
        {"rewritten before the folder's sync",
         written + "S /w/html/.mend-1.htm\n" + renamed + record_1 + "S /w/html\n",
         "event 5, a write to the database naming /w/images/00000001.jpg, while the folder entry "
         "of /w/html/1.htm was not synced",
         {"/w/html/1.htm"}},
        {"renamed to a free name unsynced, then rewritten",
         written + "M /w/html/.mend-1.htm\t/w/html/1.htm\nS /w/html\n" + record_1,
         "event 5, a write to the database naming /w/images/00000001.jpg, while /w/html/1.htm "
         "was not synced",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Replay found = replay(c.events, work);
        EXPECT_EQ(found.fault, c.fault);
        EXPECT_EQ(found.synced, c.synced);
    }
}

// The sizes and digests the journal keeps are taken from the bytes as they went to the files:
// they must be those of the files as they lie on the disk, whichever way the picture came (one
// fetch at a time, held by the rows ahead, waiting in their spill file) and also where an attempt
// broke off and the next wrote the file from its start.
TEST_F(RowStoreTest, TheJournalNotesEachFileAsItLiesOnTheDisk)
{
    allow_retries(1, std::chrono::milliseconds(0));
    struct Case {
        const char* row;
        std::size_t picture_size;
        bool first_attempt_breaks_off;
    };
    const std::vector<Case> cases = {
        {"a picture of several pieces", 200 * 1024, false},
        {"a picture past what a row ahead holds in memory", 3 * 1024 * 1024 + 5, false},
        {"a picture whose first attempt broke off", 300 * 1024, true},
    };
    for (const int connections : {1, 8}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.row) + ", " + std::to_string(connections) + " connections");
            reset();
            settings_.fetch.connections = connections;
            std::string picture;
            for (std::size_t i = 0; picture.size() < c.picture_size; ++i)
                picture += std::to_string(i * 7919) + ",";
            serve("jpg/1001.jpg", picture);
            if (c.first_attempt_breaks_off) {
                Reply cut;
                cut.body = std::string(picture.size(), 'x');
                cut.close_after = picture.size() / 2;
                serve_fault("jpg/1001.jpg", cut, 1);
            }
            ASSERT_EQ(run(site_address("tools.html")), RunEnd::returned);

            const std::vector<Row> notes =
                TestDatabase(working("zevaro.mdb"))
                    .rows("SELECT number, page_size, page_sha256, picture_size, picture_sha256 "
                          "FROM harvester_run_records ORDER BY number");
            ASSERT_FALSE(notes.empty());
            EXPECT_EQ(read_file(working(image_path(1))), picture);
            for (const Row& note : notes) {
                ASSERT_TRUE(note[0]);
                const std::int32_t number = std::stoi(*note[0]);
                SCOPED_TRACE("record " + *note[0]);
                const std::string page = read_file(working(page_copy_path(number)));
                EXPECT_EQ(note[1], std::to_string(page.size()));
                EXPECT_EQ(note[2], sha256_hex(page));
                if (!std::filesystem::exists(working(image_path(number))))
                    continue;
                const std::string written = read_file(working(image_path(number)));
                EXPECT_EQ(note[3], std::to_string(written.size()));
                EXPECT_EQ(note[4], sha256_hex(written));
            }
        }
    }
}

// The order in which a harvest puts a record's files and the record itself on the disk, seen in
// the real program: a preloaded library (tests/support/sync_recorder.cpp) records each file the
// program creates, writes and syncs in its working folder, and the test replays that record.
// Whatever a power cut keeps of the database, it can only be what was written to it; so at every
// write to zevaro.mdb or its log, every page copy and picture written before must already be
// synced, and every one created must have had its folder synced since (or the file system
// holding them synced as a whole). A file of a mend takes the place of the old one by a rename,
// which must not come before its bytes are synced either. Where syncfs is not known to reach the
// disk, as on FUSE, the program must keep that order with a sync of each file and folder.

#include "store/group_sync.h"
#include "support/fuse_folder.h"
#include "support/harvest_fixture.h"
#include "support/harvested.h"
#include "support/program_run.h"
#include "support/scoped_environment.h"
#include "support/test_database.h"
#include "text/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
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
    // The first write to the database that something unsynced preceded; empty when none did.
    std::string fault;
    // Files still unsynced, or created without their folder synced, when the program ended.
    std::set<std::string> left_unsynced;
    // Syncs of a whole file system (syncfs).
    std::size_t file_system_syncs = 0;
    // Renames of a page copy or picture over one that was there.
    std::size_t replacements = 0;
};

Replay replay(const std::string& events, const fs::path& folder)
{
    const std::set<std::string> output_folders = {(folder / "html").string(),
                                                  (folder / "images").string()};
    std::set<std::string> unsynced;       // written since their last sync
    std::set<std::string> entry_unsynced; // created since their folder's last sync
    Replay result;
    std::istringstream lines(events);
    std::string line;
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
        switch (kind) {
        case 'C':
            if (output)
                entry_unsynced.insert(path.string());
            break;
        case 'W':
            if (output)
                unsynced.insert(path.string());
            if (database) {
                ++result.database_writes;
                if (result.fault.empty() && !(unsynced.empty() && entry_unsynced.empty()))
                    result.fault =
                        "event " + std::to_string(number) + ", a write to "
                        + path.filename().string() + ", while "
                        + (unsynced.empty() ? "the folder entry of " + *entry_unsynced.begin()
                                            : *unsynced.begin())
                        + " was not synced";
            }
            break;
        case 'S':
            if (output) {
                unsynced.erase(path.string());
                result.synced.insert(path.string());
            }
            if (output_folders.count(path.string()) == 1)
                std::erase_if(entry_unsynced, [&](const std::string& file) {
                    return fs::path(file).parent_path() == path;
                });
            break;
        case 'F':
            // The working folder lies on one file system: its sync takes every file and entry.
            for (const std::string& file : unsynced)
                result.synced.insert(file);
            unsynced.clear();
            entry_unsynced.clear();
            ++result.file_system_syncs;
            break;
        case 'R':
        case 'M': {
            // The new name holds the bytes of the old one, synced or not, as a new entry.
            const bool bytes_unsynced = unsynced.erase(path.string()) == 1;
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
                unsynced.insert(to.string());
            else if (synced_once)
                result.synced.insert(to.string());
            entry_unsynced.insert(to.string());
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
    result.left_unsynced = unsynced;
    result.left_unsynced.insert(entry_unsynced.begin(), entry_unsynced.end());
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

    // Runs the program with the recorder and replays what it did.
    Replay recorded_harvest(const std::vector<std::string>& arguments)
    {
        const fs::path log = folder_.path() / "events.log";
        fs::remove(log);
        ScopedEnvironment environment;
        environment.set("LD_PRELOAD", SYNC_RECORDER);
        environment.set("HARVESTER_SYNC_LOG", log.string());
        environment.set("HARVESTER_SYNC_FOLDER", fs::canonical(work_).string());
        // The sanitizers' runtime would insist on coming first among the libraries.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment.set("ASAN_OPTIONS",
                        std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
        std::vector<std::string> all = {"-C", work_.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const ProgramOutcome outcome = run_program(HARVESTER_PROGRAM, all, folder_.path());
        EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
        return replay(fs::exists(log) ? read_file(log) : std::string(), fs::canonical(work_));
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
    // The replay itself, on a record of a harvest that would not sync: the test above relies on
    // it to tell the orders apart.
    const fs::path work = "/w";
    const Replay unsynced_data = replay("C /w/html/1.htm\nW /w/html/1.htm\nS /w/html\n"
                                        "W /w/zevaro.mdb-wal\n",
                                        work);
    EXPECT_EQ(unsynced_data.fault,
              "event 4, a write to zevaro.mdb-wal, while /w/html/1.htm was not synced");
    const Replay unsynced_entry =
        replay("C /w/images/00000001.jpg\nW /w/images/00000001.jpg\nS /w/images/00000001.jpg\n"
               "W /w/zevaro.mdb\n",
               work);
    EXPECT_EQ(unsynced_entry.fault, "event 4, a write to zevaro.mdb, while the folder entry of "
                                    "/w/images/00000001.jpg was not synced");
    const Replay in_order = replay("C /w/html/1.htm\nW /w/html/1.htm\nS /w/html/1.htm\nS /w/html\n"
                                   "W /w/zevaro.mdb-wal\nW /w/html/2.htm\n",
                                   work);
    EXPECT_EQ(in_order.fault, "");
    EXPECT_EQ(in_order.database_writes, 1u);
    EXPECT_EQ(in_order.left_unsynced, std::set<std::string>{"/w/html/2.htm"});
    const Replay whole_file_system =
        replay("C /w/html/1.htm\nW /w/html/1.htm\nC /w/images/00000001.jpg\n"
               "W /w/images/00000001.jpg\nF /w/html\nW /w/zevaro.mdb-wal\n",
               work);
    EXPECT_EQ(whole_file_system.fault, "");
    EXPECT_EQ(whole_file_system.synced,
              (std::set<std::string>{"/w/html/1.htm", "/w/images/00000001.jpg"}));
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
        EXPECT_TRUE(found.left_unsynced.empty()) << *found.left_unsynced.begin();
        // Both files of each of the two records took the place of the old ones.
        EXPECT_EQ(found.replacements, 4u);
        EXPECT_EQ(harvested_in(work_), fault_free);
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
    struct Case {
        const char* what;
        std::string events;
        std::string fault;
        std::set<std::string> synced;
    };
    const std::vector<Case> cases = {
        {"in order",
         written + "S /w/html/.mend-1.htm\n" + renamed + "S /w/html\nW /w/zevaro.mdb\n",
         "",
         {"/w/html/1.htm"}},
        {"in order, by a sync of the file system",
         written + "F /w/html\n" + renamed + "S /w/html\nW /w/zevaro.mdb\n",
         "",
         {"/w/html/1.htm"}},
        {"put in place before its bytes were synced",
         written + renamed + "S /w/html/1.htm\nS /w/html\nW /w/zevaro.mdb\n",
         "event 3, a rename of /w/html/.mend-1.htm over /w/html/1.htm, while "
         "/w/html/.mend-1.htm was not synced",
         {"/w/html/1.htm"}},
        {"rewritten before the folder's sync",
         written + "S /w/html/.mend-1.htm\n" + renamed + "W /w/zevaro.mdb-wal\nS /w/html\n",
         "event 5, a write to zevaro.mdb-wal, while the folder entry of /w/html/1.htm was not "
         "synced",
         {"/w/html/1.htm"}},
        {"renamed to a free name unsynced, then rewritten",
         written + "M /w/html/.mend-1.htm\t/w/html/1.htm\nS /w/html\nW /w/zevaro.mdb\n",
         "event 5, a write to zevaro.mdb, while /w/html/1.htm was not synced",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Replay found = replay(c.events, work);
        EXPECT_EQ(found.fault, c.fault);
        EXPECT_EQ(found.synced, c.synced);
    }
}

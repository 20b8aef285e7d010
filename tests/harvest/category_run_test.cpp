// Category runs end to end: the real fetcher through a loopback server that stands in for the
// site as http_proxy, a real SQLite zevaro.mdb, real html/ and images/ folders, and a window
// that records what the run asked of it.

#include "harvest/category_run.h"

#include "fetch/page_fetcher.h"
#include "support/harvest_fixture.h"
#include "support/listing_pages.h"
#include "support/recording_host.h"
#include "support/temp_folder.h"
#include "support/test_database.h"
#include "text/cp1251.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
namespace fs = std::filesystem;
using Kind = HostEvent::Kind;

namespace {

const ByteString downloading = "\xD1\xEA\xE0\xF7\xE8\xE2\xE0\xE5\xEC:"; // "Скачиваем:"
const ByteString category_done = "\xCA\xE0\xF2\xE5\xE3\xEE\xF0\xE8\xFF "
                                 "\xE7\xE0\xEB\xE8\xF2\xE0"; // "Категория залита"
// "Поле для ввода адреса пустое!"
const ByteString empty_address = "\xCF\xEE\xEB\xE5 \xE4\xEB\xFF \xE2\xE2\xEE\xE4\xE0 "
                                 "\xE0\xE4\xF0\xE5\xF1\xE0 \xEF\xF3\xF1\xF2\xEE\xE5!";

// The markers that bound the stored page text, and the discount row cut out of it.
const std::string description_start =
    "<B class=gr>\xCE\xEF\xE8\xF1\xE0\xED\xE8\xE5"; // "<B class=gr>Описание"
const std::string description_end = "</UL><BR><IMG SRC=";
const std::string discount_text =
    "\xCA\xF3\xEF\xE8\xF2\xFC \xE8 \xEF\xEE\xEB\xF3\xF7\xE8\xF2\xFC "
    "\xE4\xEE\xEF\xEE\xEB\xED\xE8\xF2\xE5\xEB\xFC\xED\xF3\xFE "
    "\xF1\xEA\xE8\xE4\xEA\xF3"; // "Купить и получить дополнительную скидку"
const std::string discount_row_start = "\r\n<TR valign=\"top\">\r\n";
const std::string discount_row_end = "\r\n</TR>\r\n";

// What a sample product page leaves as page text: the description from its heading up to the
// end marker, that last line cut before the marker, less the table row of the discount offer.
// The sample pages end their lines in CR LF, so this can be cut out of the bytes as they are.
std::string expected_page_text(const std::string& page)
{
    const std::size_t begin = page.find(description_start);
    const std::size_t end = page.find(description_end, begin);
    if (begin == std::string::npos || end == std::string::npos)
        return {};
    std::string text = page.substr(begin, end - begin) + "\r\n";
    const std::size_t discount = text.find(discount_text);
    if (discount != std::string::npos) {
        const std::size_t row = text.rfind(discount_row_start, discount) + 2;
        const std::size_t row_end = text.find(discount_row_end, discount) + discount_row_end.size();
        text.erase(row, row_end - row);
    }
    return text;
}

ByteString status_of(const ByteString& category, const ByteString& name)
{
    return downloading + "\r\n" + category + "\r\n" + name;
}

HostEvent event(Kind kind, const ByteString& text = {})
{
    return HostEvent{kind, text};
}

// ---- Pages of an extra category, for the cases the sample catalogue does not show ----

const ByteString extra_category = "\xD0\xE0\xE7\xED\xEE\xE5"; // "Разное"
const std::string extra_path = "extra.html";

// A row for product page descr/<number>.html with the listing's picture of that number.
ByteString product_row(int number, const ByteString& name, const ByteString& summary)
{
    return listing_row("descr/" + std::to_string(number) + ".html",
                       "./img/p/" + std::to_string(number) + ".jpg", name, summary);
}

// A listing page of the extra category whose product table line is `table_line` (none when
// empty).
ByteString extra_listing(const ByteString& table_line)
{
    return listing_page(extra_category, table_line);
}

// The table made from the store's own schema file, as the run command makes it, and fetch
// time-outs that only a server that really hangs runs into.
class CategoryRunTest : public HarvestTest {
protected:
    CategoryRunTest()
        : HarvestTest(store_schema(), {std::chrono::seconds(20), std::chrono::seconds(20)})
    {
    }

    // The events of a run whose rows `names` of `category` were all stored.
    static std::vector<HostEvent> row_events(const ByteString& category,
                                             const std::vector<ByteString>& names)
    {
        std::vector<HostEvent> events{event(Kind::normal_look)};
        for (const ByteString& name : names) {
            events.push_back(event(Kind::status_text, status_of(category, name)));
            events.push_back(event(Kind::input));
        }
        return events;
    }
};

// ---- Whole categories of the sample catalogue ----

struct ExpectedRow {
    std::string name, summary, maker; // UTF-8, as the sample catalogue's script spells them
    int product;                      // the page descr/<product>.html
    std::string picture;              // the picture fetched, under sample/site; empty for none
};

struct ExpectedCategory {
    std::string file; // the category page, under sample/site
    std::string category;
    bool finished_look;
    std::vector<ExpectedRow> rows;
};

const std::vector<ExpectedCategory> sample_categories = {
    {"tools.html",
     "Ручной инструмент",
     false,
     {{"Молоток столярный 500 г", "Боёк из закалённой стали, рукоять из ясеня", "Маяк", 1001,
       "jpg/1001.jpg"},
      // The page has a zoomed picture besides /jpg/: the zoomed one is taken.
      {"Набор отвёрток, 6 предметов", "Плоские и крестовые, магнитные наконечники", "Зубрец", 1002,
       "jpg_zoom/1002.jpg"},
      // The name stands inside a "new" label.
      {"Ножовка по дереву 450 мм", "Закалённый зуб, шаг 5 мм", "Маяк", 1003, "jpg/1003.jpg"},
      // "Где купить" in the manufacturer's place is no maker.
      {"Рулетка измерительная 5 м", "Стальная лента с фиксатором", "", 1004, "jpg/1004.jpg"},
      // Blanks around the name go.
      {"Уровень строительный 600 мм", "Три глазка, алюминиевый профиль", "Стройметр", 1005,
       "jpg/1005.jpg"}}},
    {"garden.html",
     "Садовый инвентарь",
     true,
     {{"Секатор садовый", "Лезвия из инструментальной стали", "Садко", 2001, "jpg/2001.jpg"},
      {"Грабли веерные", "Регулируемая ширина захвата", "Садко", 2002, "jpg_zoom/2002.jpg"},
      {"Опрыскиватель 5 л", "", "Росток", 2003, "jpg/2003.jpg"}}},
    {"lamps.html",
     "Светильники",
     false,
     {// No picture and no manufacturer on the page: the listing's picture is fetched.
      {"Лампа настольная", "Гибкая стойка, цоколь E27", "", 3001, "img/p/3001.jpg"},
      // The listing shows only the list bullet and the page no picture: none is fetched.
      {"Фонарь кемпинговый", "Светодиодный, три режима", "Луч", 3002, ""}}},
};

TEST_F(CategoryRunTest, HarvestsEachSampleCategoryIntoRecordsPageCopiesAndPictures)
{
    for (const ExpectedCategory& expected : sample_categories) {
        SCOPED_TRACE(expected.file);
        // Each category into an empty table and empty folders.
        reset();

        EXPECT_EQ(run(site_address(expected.file)), RunEnd::returned);

        const ByteString category = utf8_to_cp1251(expected.category);
        const std::vector<StoredRecord> saved = records();
        ASSERT_EQ(saved.size(), expected.rows.size());
        std::vector<std::string> targets{site_address(expected.file)};
        std::vector<ByteString> names;
        for (std::size_t i = 0; i < saved.size(); ++i) {
            const ExpectedRow& row = expected.rows[i];
            const StoredRecord& record = saved[i];
            const std::int32_t number = static_cast<std::int32_t>(i) + 1;
            const std::string page_file = "descr/" + std::to_string(row.product) + ".html";
            const std::string page = sample_file(page_file);
            const std::string picture = picture_file(number);
            SCOPED_TRACE(row.name);

            EXPECT_EQ(record.number, number);
            EXPECT_EQ(record.category, category);
            EXPECT_EQ(record.maker, utf8_to_cp1251(row.maker));
            EXPECT_EQ(record.name, utf8_to_cp1251(row.name));
            EXPECT_EQ(record.image_file, row.picture.empty() ? "" : picture);
            EXPECT_EQ(record.summary, utf8_to_cp1251(row.summary));
            ASSERT_TRUE(record.page_text.has_value());
            EXPECT_EQ(*record.page_text, expected_page_text(page));
            EXPECT_NE(record.page_text->find(description_start), std::string::npos);
            EXPECT_EQ(record.page_text->find(discount_text), std::string::npos);

            // The pages end their lines in CR LF already: the copy is the page byte for byte.
            EXPECT_EQ(read_file(working(page_copy_file(number))), page);
            if (row.picture.empty())
                EXPECT_FALSE(fs::exists(working(picture)));
            else
                EXPECT_EQ(read_file(working(picture)), sample_file(row.picture));

            targets.push_back(site_address(page_file));
            if (!row.picture.empty())
                targets.push_back(site_address(row.picture));
            names.push_back(record.name);
        }
        // The page after the first is fetched only to choose the ending; none of its rows is read.
        targets.push_back(site_address(expected.file) + "?page_=1");
        EXPECT_EQ(server_.targets(), targets);

        std::vector<HostEvent> events = row_events(category, names);
        if (expected.finished_look) {
            events.push_back(event(Kind::finished_look));
            events.push_back(event(Kind::status_text, category_done));
            events.push_back(event(Kind::input));
        } else {
            events.push_back(event(Kind::status_text, category_done));
        }
        EXPECT_EQ(host_.events, events);

        // Rows are read within the session; the finished end closes it before handling input.
        for (std::size_t k = 0; k < host_.events.size(); ++k) {
            if (host_.events[k].kind != Kind::input)
                continue;
            const bool finished_end = expected.finished_look && k + 1 == host_.events.size();
            EXPECT_EQ(host_.events[k].session_open, !finished_end) << "event " << k;
        }
        EXPECT_FALSE(page_fetcher::session_open());
        std::size_t copies = 0;
        for (const auto& entry : fs::directory_iterator(working("html")))
            copies += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(copies, saved.size());
    }
}

TEST_F(CategoryRunTest, RecordNumbersContinueFromTheTableInTheNextRun)
{
    ASSERT_EQ(run(site_address("tools.html")), RunEnd::returned);
    ASSERT_EQ(records().size(), 5u);
    server_.forget_requests();

    ASSERT_EQ(run(site_address("garden.html")), RunEnd::returned);

    const std::vector<StoredRecord> saved = records();
    EXPECT_EQ(numbers_of(saved), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(saved.size(), 8u);
    EXPECT_EQ(saved[5].name, utf8_to_cp1251("Секатор садовый"));
    EXPECT_EQ(saved[5].image_file, "images/00000006.jpg");
    EXPECT_EQ(read_file(working("html/6.htm")), sample_file("descr/2001.html"));
    EXPECT_EQ(read_file(working("images/00000006.jpg")), sample_file("jpg/2001.jpg"));
    EXPECT_EQ(read_file(working("images/00000008.jpg")), sample_file("jpg/2003.jpg"));
    // The first run's files are left as they were.
    EXPECT_EQ(read_file(working("html/1.htm")), sample_file("descr/1001.html"));
}

TEST_F(CategoryRunTest, RecordNumbersWrapAtTheTopOfTheirRange)
{
    TestDatabase(working("zevaro.mdb"))
        .exec("INSERT INTO zevaro_com_base VALUES (2147483646, 'c', 'm', 'Earlier', '', '', NULL)");

    ASSERT_EQ(run(site_address("garden.html")), RunEnd::returned);

    const std::vector<StoredRecord> saved = records();
    EXPECT_EQ(numbers_of(saved),
              (std::vector<std::int32_t>{2147483646, 2147483647, -2147483647 - 1, -2147483647}));
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved[2].image_file, "images/-2147483648.jpg");
    EXPECT_EQ(read_file(working("html/-2147483648.htm")), sample_file("descr/2002.html"));
    EXPECT_EQ(read_file(working("images/-2147483647.jpg")), sample_file("jpg/2003.jpg"));
    EXPECT_EQ(read_file(working("images/2147483647.jpg")), sample_file("jpg/2001.jpg"));
}

TEST_F(CategoryRunTest, AfterEveryEndTheDatabaseFileAloneHoldsEveryRecordInItsJournalMode)
{
    struct Case {
        const char* what;
        const char* journal_mode;
        std::function<void()> prepare;
        bool fails;
        std::size_t stored;
    };
    const std::vector<Case> cases = {
        {"normal end", "delete", [] {}, false, 5},
        {"normal end of a file kept in WAL", "wal", [] {}, false, 5},
        {"stop request", "delete",
         [&] { host_.on_input = [&](int moment) { host_.stop = moment == 3; }; }, false, 3},
        {"failure", "delete",
         [&] {
             host_.on_input = [&](int moment) {
                 if (moment == 4)
                     fs::remove_all(working("images"));
             };
         },
         true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const std::string mode = c.journal_mode;
        ASSERT_EQ(TestDatabase(working("zevaro.mdb")).value("PRAGMA journal_mode=" + mode), mode);
        c.prepare();

        if (c.fails)
            run_expecting_failure(site_address("tools.html"));
        else
            run(site_address("tools.html"));

        // No log beside the file: a copy of the file alone is the whole table.
        EXPECT_FALSE(fs::exists(working("zevaro.mdb-wal")));
        EXPECT_FALSE(fs::exists(working("zevaro.mdb-shm")));
        const fs::path copy = folder_.path() / "copy.mdb";
        fs::copy_file(working("zevaro.mdb"), copy, fs::copy_options::overwrite_existing);
        EXPECT_EQ(stored_records(copy).size(), c.stored);
        EXPECT_EQ(TestDatabase(working("zevaro.mdb")).value("PRAGMA journal_mode"), mode);
    }
}

// ---- Runs that end early ----

TEST_F(CategoryRunTest, EmptyAddressShowsTheMessageAndFetchesNothing)
{
    EXPECT_EQ(run(""), RunEnd::returned);

    EXPECT_EQ(host_.events, (std::vector<HostEvent>{event(Kind::normal_look),
                                                    event(Kind::message, empty_address)}));
    EXPECT_FALSE(host_.events.back().session_open);
    EXPECT_TRUE(server_.targets().empty());
    EXPECT_TRUE(records().empty());
}

TEST_F(CategoryRunTest, ListingPageWithoutContentFailsWithTheIndexFailure)
{
    serve("empty.html", "");
    struct Case {
        const char* what;
        ByteString address;
        std::vector<std::string> targets;
    };
    const std::vector<Case> cases = {
        // The server's 404 page is one line: nothing is left after line 0 goes.
        {"unknown page", site_address("nosuch.html"), {site_address("nosuch.html")}},
        {"empty body", site_address("empty.html"), {site_address("empty.html")}},
        {"scheme the fetcher does not handle", "zevaro://www.zevaro.com/tools.html", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.forget_requests();
        host_.reset();

        EXPECT_EQ(run_expecting_failure(c.address).message, "List index out of bounds (0)");

        EXPECT_EQ(server_.targets(), c.targets);
        EXPECT_EQ(host_.events, std::vector<HostEvent>{event(Kind::normal_look)});
        EXPECT_TRUE(records().empty());
        EXPECT_FALSE(page_fetcher::session_open());
    }
}

TEST_F(CategoryRunTest, MissingDatabaseFailsBeforeAnyFetch)
{
    fs::remove(working("zevaro.mdb"));

    const RunFailure failure = run_expecting_failure(site_address("tools.html"));

    EXPECT_FALSE(failure.message.empty()); // SQLite's own wording
    EXPECT_TRUE(server_.targets().empty());
    EXPECT_EQ(host_.events, std::vector<HostEvent>{event(Kind::normal_look)});
    EXPECT_FALSE(fs::exists(working("zevaro.mdb")));
    EXPECT_FALSE(page_fetcher::session_open());
}

TEST_F(CategoryRunTest, MissingOutputFolderFailsAndKeepsTheRecordsBefore)
{
    const fs::path html = fs::current_path() / "html";
    struct Case {
        const char* folder;
        int removed_at;   // input moment at which the folder goes; 0: before the run
        std::size_t kept; // records stored before the failure
        std::string message;
        int io_code;
        std::vector<std::string> targets;
    };
    // The page copy is written right after the page is fetched; the picture is fetched after it.
    const std::vector<Case> cases = {
        {"html",
         0,
         0,
         "Cannot create file \"" + (html / "1.htm").string() + "\". ",
         0,
         {site_address("tools.html"), site_address("descr/1001.html")}},
        {"html",
         2,
         1,
         "Cannot create file \"" + (html / "2.htm").string() + "\". ",
         0,
         {site_address("tools.html"), site_address("descr/1001.html"), site_address("jpg/1001.jpg"),
          site_address("descr/1002.html")}},
        {"images",
         0,
         0,
         "Invalid filename",
         3,
         {site_address("tools.html"), site_address("descr/1001.html"),
          site_address("jpg/1001.jpg")}},
        {"images",
         2,
         1,
         "Invalid filename",
         3,
         {site_address("tools.html"), site_address("descr/1001.html"), site_address("jpg/1001.jpg"),
          site_address("descr/1002.html"), site_address("jpg_zoom/1002.jpg")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " removed at input moment "
                     + std::to_string(c.removed_at));
        reset();
        if (c.removed_at == 0)
            fs::remove_all(working(c.folder));
        host_.on_input = [&](int moment) {
            if (moment == c.removed_at)
                fs::remove_all(working(c.folder));
        };

        const RunFailure failure = run_expecting_failure(site_address("tools.html"));

        EXPECT_EQ(failure.message.substr(0, c.message.size()), c.message) << failure.message;
        EXPECT_EQ(failure.io_code, c.io_code);
        EXPECT_EQ(records().size(), c.kept);
        EXPECT_EQ(server_.targets(), c.targets);
        // The status line keeps the text of the row that failed.
        ASSERT_FALSE(host_.events.empty());
        EXPECT_EQ(host_.events.back().kind, Kind::input);
        EXPECT_EQ(host_.count(Kind::status_text), static_cast<int>(c.kept) + 1);
        EXPECT_FALSE(page_fetcher::session_open());
    }
}

TEST_F(CategoryRunTest, StopRequestEndsTheProgramRightAfterTheRecordIsStored)
{
    struct Case {
        const char* what;
        int requested_at; // input moment at which the stop button is clicked; 0: set before the run
        std::size_t stored;
    };
    const std::vector<Case> cases = {
        {"click while the first row is shown", 1, 1},
        {"request left set before the run", 0, 1},
        {"click while the second row is shown", 2, 2},
        // The page has no row after it: the stop still comes before the next listing fetch.
        {"click while the page's last row is shown", 5, 5},
    };
    const ExpectedCategory& tools = sample_categories[0];
    ASSERT_EQ(tools.rows.size(), 5u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDatabase(working("zevaro.mdb")).exec("DELETE FROM zevaro_com_base");
        server_.forget_requests();
        host_.reset();
        host_.stop = c.requested_at == 0;
        host_.on_input = [&](int moment) {
            if (moment == c.requested_at)
                host_.stop = true;
        };

        EXPECT_EQ(run(site_address(tools.file)), RunEnd::program_ends);

        std::vector<std::string> targets = {site_address(tools.file)};
        std::vector<ByteString> names;
        for (std::size_t i = 0; i < c.stored; ++i) {
            const ExpectedRow& row = tools.rows[i];
            targets.push_back(site_address("descr/" + std::to_string(row.product) + ".html"));
            targets.push_back(site_address(row.picture));
            names.push_back(utf8_to_cp1251(row.name));
        }
        const std::vector<StoredRecord> saved = records();
        ASSERT_EQ(saved.size(), c.stored);
        EXPECT_EQ(saved.back().name, names.back());
        EXPECT_EQ(read_file(working("html") / (std::to_string(c.stored) + ".htm")),
                  sample_file("descr/" + std::to_string(tools.rows[c.stored - 1].product)
                              + ".html"));
        EXPECT_EQ(server_.targets(), targets);
        // Nothing of the run follows the program's end: no status text, message or fetch.
        std::vector<HostEvent> events = row_events(utf8_to_cp1251(tools.category), names);
        events.push_back(event(Kind::end_program));
        EXPECT_EQ(host_.events, events);
        EXPECT_EQ(host_.count(Kind::end_program), 1);
        EXPECT_FALSE(page_fetcher::session_open());
    }
}

// ---- Listing pages and rows outside the sample's layout ----

TEST_F(CategoryRunTest, ListingWithoutTableLineStoresNothingAndFetchesTheNextListing)
{
    serve_category(extra_path, extra_listing(""));

    EXPECT_EQ(run(site_address(extra_path)), RunEnd::returned);

    EXPECT_TRUE(records().empty());
    EXPECT_EQ(server_.targets(), (std::vector<std::string>{site_address(extra_path),
                                                           site_address(extra_path) + "?page_=1"}));
    EXPECT_EQ(host_.events, (std::vector<HostEvent>{event(Kind::normal_look),
                                                    event(Kind::status_text, category_done)}));
}

TEST_F(CategoryRunTest, RowWithEmptyNameEndsTheRowsOfItsPage)
{
    serve_category(extra_path, extra_listing(product_row(1001, "First", "one")
                                             + product_row(1002, "  ", "no name")
                                             + product_row(1003, "Third", "never read")));

    EXPECT_EQ(run(site_address(extra_path)), RunEnd::returned);

    const std::vector<StoredRecord> saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "First");
    EXPECT_EQ(saved[0].category, extra_category);
    EXPECT_EQ(server_.targets(),
              (std::vector<std::string>{site_address(extra_path), site_address("descr/1001.html"),
                                        site_address("jpg/1001.jpg"),
                                        site_address(extra_path) + "?page_=1"}));
    std::vector<HostEvent> events = row_events(extra_category, {"First"});
    events.push_back(event(Kind::status_text, category_done));
    EXPECT_EQ(host_.events, events);
}

TEST_F(CategoryRunTest, RowWithoutProductAddressIsStoredWithoutMakerAndPageText)
{
    serve_category(extra_path,
                   extra_listing(listing_row_cells("<IMG src='./img/p/1001.jpg' border=0>",
                                                   "<B class=big>Loose</B><BR>no page")
                                 + listing_row_start + product_row(1002, "Second", "two")));

    EXPECT_EQ(run(site_address(extra_path)), RunEnd::returned);

    const std::vector<StoredRecord> saved = records();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].name, "Loose");
    EXPECT_EQ(saved[0].summary, "no page");
    EXPECT_EQ(saved[0].maker, "");
    EXPECT_EQ(saved[0].page_text, std::nullopt);
    // The listing's picture is still fetched.
    EXPECT_EQ(saved[0].image_file, "images/00000001.jpg");
    EXPECT_EQ(read_file(working("images/00000001.jpg")), sample_file("img/p/1001.jpg"));
    EXPECT_FALSE(fs::exists(working("html/1.htm")));
    // The next row has its page as usual, under the next number.
    EXPECT_EQ(saved[1].maker, utf8_to_cp1251("Зубрец"));
    EXPECT_EQ(read_file(working("html/2.htm")), sample_file("descr/1002.html"));
    EXPECT_EQ(server_.targets(),
              (std::vector<std::string>{site_address(extra_path), site_address("img/p/1001.jpg"),
                                        site_address("descr/1002.html"),
                                        site_address("jpg_zoom/1002.jpg"),
                                        site_address(extra_path) + "?page_=1"}));
}

TEST_F(CategoryRunTest, PictureAnsweredWithAnErrorPageIsStoredAsThatPage)
{
    const std::string error_page = "<HTML><BODY>No such picture</BODY></HTML>\r\n";
    std::string page = sample_file("descr/1001.html");
    page.replace(page.find("jpg/1001.jpg"), 12, "jpg/9001.jpg");
    serve("descr/9001.html", page);
    serve("jpg/9001.jpg", error_page, 404);
    serve_category(extra_path, extra_listing(product_row(9001, "Unseen", "picture missing")));

    EXPECT_EQ(run(site_address(extra_path)), RunEnd::returned);

    const std::vector<StoredRecord> saved = records();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].image_file, "images/00000001.jpg");
    EXPECT_EQ(read_file(working("images/00000001.jpg")), error_page);
    EXPECT_EQ(saved[0].page_text, expected_page_text(page));
    EXPECT_EQ(server_.targets(),
              (std::vector<std::string>{site_address(extra_path), site_address("descr/9001.html"),
                                        site_address("jpg/9001.jpg"),
                                        site_address(extra_path) + "?page_=1"}));
}

} // namespace

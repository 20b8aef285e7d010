// Category runs end to end: the real fetcher through a loopback server that stands in for the
// site as http_proxy, a real SQLite zevaro.mdb, real html/ and images/ folders, and a window
// that records what the run asked of it.

#include "harvest/category_run.h"

#include "fetch/page_fetcher.h"
#include "harvest/site_root.h"
#include "store/product_store.h"
#include "store/test_database.h"
#include "support/http_server.h"
#include "support/recording_host.h"
#include "support/sample_catalogue.h"
#include "support/temp_folder.h"
#include "text/cp1251.h"
#include "text/failure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
namespace fs = std::filesystem;
using Kind = HostEvent::Kind;

namespace harvester::testing {

// Shows an event in a failure report, its text as UTF-8.
void PrintTo(const HostEvent& event, std::ostream* out)
{
    static const char* const names[] = {"normal look", "finished look", "status text",
                                        "message", "input", "end program"};
    *out << names[static_cast<int>(event.kind)];
    if (event.text.empty())
        return;
    std::string text = cp1251_to_utf8(event.text);
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;)
        text.replace(at, 2, "\\r\\n");
    *out << " \"" << text << '"';
}

} // namespace harvester::testing

namespace {

const ByteString downloading = "\xD1\xEA\xE0\xF7\xE8\xE2\xE0\xE5\xEC:"; // "Скачиваем:"
const ByteString category_done = "\xCA\xE0\xF2\xE5\xE3\xEE\xF0\xE8\xFF "
                                 "\xE7\xE0\xEB\xE8\xF2\xE0"; // "Категория залита"
const ByteString empty_address = "\xCF\xEE\xEB\xE5 \xE4\xEB\xFF \xE2\xE2\xEE\xE4\xE0 "
                                 "\xE0\xE4\xF0\xE5\xF1\xE0 \xEF\xF3\xF1\xF2\xEE\xE5!";
                                 // "Поле для ввода адреса пустое!"

// The markers that bound the stored page text, and the discount row cut out of it.
const std::string description_start = "<B class=gr>\xCE\xEF\xE8\xF1\xE0\xED\xE8\xE5"; // "<B class=gr>Описание"
const std::string description_end = "</UL><BR><IMG SRC=";
const std::string discount_text = "\xCA\xF3\xEF\xE8\xF2\xFC \xE8 \xEF\xEE\xEB\xF3\xF7\xE8\xF2\xFC "
                                  "\xE4\xEE\xEF\xEE\xEB\xED\xE8\xF2\xE5\xEB\xFC\xED\xF3\xFE "
                                  "\xF1\xEA\xE8\xE4\xEA\xF3"; // "Купить и получить дополнительную скидку"
const std::string discount_row_start = "\r\n<TR valign=\"top\">\r\n";
const std::string discount_row_end = "\r\n</TR>\r\n";

std::string address_of(const std::string& path)
{
    return site_root + path;
}

std::string sample_file(const std::string& path)
{
    return read_file(sample_site_dir() / path);
}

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

// One row of zevaro_com_base, its texts back in Windows-1251.
struct StoredRecord {
    std::int32_t number = 0;
    ByteString category, maker, name, image_file, summary;
    std::optional<ByteString> page_text; // none for NULL
};

std::vector<StoredRecord> stored_records()
{
    TestDatabase database("zevaro.mdb");
    std::vector<StoredRecord> records;
    for (const Row& row : database.rows("SELECT * FROM zevaro_com_base ORDER BY rowid")) {
        EXPECT_EQ(row.size(), 7u);
        for (std::size_t i = 0; i < 6 && i < row.size(); ++i)
            EXPECT_TRUE(row[i].has_value()) << "column " << i + 1 << " is NULL";
        if (row.size() < 7)
            continue;
        auto text = [&](std::size_t i) { return utf8_to_cp1251(row[i].value_or("")); };
        StoredRecord record;
        record.number = std::atoi(row[0].value_or("0").c_str());
        record.category = text(1);
        record.maker = text(2);
        record.name = text(3);
        record.image_file = text(4);
        record.summary = text(5);
        if (row[6])
            record.page_text = utf8_to_cp1251(*row[6]);
        records.push_back(record);
    }
    return records;
}

std::vector<std::string> numbers_of(const std::vector<StoredRecord>& records)
{
    std::vector<std::string> numbers;
    for (const StoredRecord& record : records)
        numbers.push_back(std::to_string(record.number));
    return numbers;
}

ByteString status_of(const ByteString& category, const ByteString& name)
{
    return downloading + "\r\n" + category + "\r\n" + name;
}

HostEvent event(Kind kind, const ByteString& text = {})
{
    return HostEvent{kind, text};
}

Reply reply_of(int status, const std::string& body)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// A failure that left a run, as the window would show it.
struct RunFailure {
    std::string message;
    int io_code = 0;
};

// ---- Pages of an extra category, for the cases the sample catalogue does not show ----

const ByteString extra_category = "\xD0\xE0\xE7\xED\xEE\xE5"; // "Разное"
const std::string extra_path = "extra.html";
const ByteString cell = "<TD width=90 class=lline>";

// One listing row: the picture cell and the text cell, then the next row's start.
ByteString listing_row(const ByteString& picture_cell, const ByteString& text_cell)
{
    return cell + picture_cell + "</TD><TD class=lline>" + text_cell + "</TD></TR><TR valign=top>";
}

// A row for product page descr/<number>.html with the listing's picture of that number.
ByteString product_row(int number, const ByteString& name, const ByteString& summary)
{
    const ByteString link = "<A href='descr/" + std::to_string(number) + ".html'";
    return listing_row(link + "><IMG src='./img/p/" + std::to_string(number) + ".jpg' border=0></A>",
                       link + " class=big>" + name + "</A><BR>" + summary);
}

// A listing page of the extra category whose product table line is `table_line` (none when
// empty).
ByteString extra_listing(const ByteString& table_line)
{
    ByteString page = "<HTML><HEAD><TITLE>Zevaro</TITLE></HEAD><BODY>\r\n"
                      "<DIV class=path><SPAN class=ac>" + extra_category + "</SPAN></DIV>\r\n"
                      "<P class=pages><B>1</B> | <A href='extra.html?page_=1&sort=name'>2</A></P>\r\n";
    if (!table_line.empty())
        page += "<TABLE width=\"100%\"><TR valign=top>" + table_line +
                "<TD colspan=2>-</TD></TR></TABLE>\r\n";
    return page + "</BODY></HTML>\r\n";
}

class CategoryRunTest : public ::testing::Test {
protected:
    CategoryRunTest() : server_(std::chrono::seconds(90)), proxy_(server_.proxy_address())
    {
        fs::create_directory(folder_ / "html");
        fs::create_directory(folder_ / "images");
        TestDatabase(folder_ / "zevaro.mdb")
            .exec(read_file(source_dir() / "src" / "store" / "schema.sql"));
        serve_sample_catalogue(server_);
        saved_timeouts_ = page_fetcher::timeouts();
        page_fetcher::set_timeouts({std::chrono::seconds(20), std::chrono::seconds(20)});
    }
    ~CategoryRunTest() override { page_fetcher::set_timeouts(saved_timeouts_); }

    RunEnd run(const ByteString& address)
    {
        host_.address = address;
        ProductStore store;
        CategoryRun run(host_, store);
        return run.run();
    }

    RunFailure run_expecting_failure(const ByteString& address)
    {
        try {
            run(address);
        } catch (const Failure& failure) {
            return {failure.what(), failure.io_code()};
        }
        ADD_FAILURE() << "the run of " << address << " did not fail";
        return {};
    }

    // Serves the extra category's first listing page, and as its follow-up page one that links
    // to no further page, so that a run of it ends in the normal look.
    void serve_extra(const ByteString& first_page)
    {
        server_.serve(address_of(extra_path), reply_of(200, first_page));
        server_.serve(address_of(extra_path) + "?page_=1", reply_of(200, sample_file("tools.html?page_=1")));
    }

    // The events of a run whose rows `names` of `category` were all stored.
    static std::vector<HostEvent> row_events(const ByteString& category, const std::vector<ByteString>& names)
    {
        std::vector<HostEvent> events{event(Kind::normal_look)};
        for (const ByteString& name : names) {
            events.push_back(event(Kind::status_text, status_of(category, name)));
            events.push_back(event(Kind::input));
        }
        return events;
    }

    fs::path working(const std::string& name) const { return folder_ / name; }

    TempFolder folder_;
    WorkingDirectory cwd_{folder_.path()};
    HttpServer server_;
    ProxyEnvironment proxy_;
    RecordingHost host_;
    page_fetcher::Timeouts saved_timeouts_;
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
    {"tools.html", "Ручной инструмент", false,
     {{"Молоток столярный 500 г", "Боёк из закалённой стали, рукоять из ясеня", "Маяк", 1001,
       "jpg/1001.jpg"},
      // The page has a zoomed picture besides /jpg/: the zoomed one is taken.
      {"Набор отвёрток, 6 предметов", "Плоские и крестовые, магнитные наконечники", "Зубрец",
       1002, "jpg_zoom/1002.jpg"},
      // The name stands inside a "new" label.
      {"Ножовка по дереву 450 мм", "Закалённый зуб, шаг 5 мм", "Маяк", 1003, "jpg/1003.jpg"},
      // "Где купить" in the manufacturer's place is no maker.
      {"Рулетка измерительная 5 м", "Стальная лента с фиксатором", "", 1004, "jpg/1004.jpg"},
      // Blanks around the name go.
      {"Уровень строительный 600 мм", "Три глазка, алюминиевый профиль", "Стройметр", 1005,
       "jpg/1005.jpg"}}},
    {"garden.html", "Садовый инвентарь", true,
     {{"Секатор садовый", "Лезвия из инструментальной стали", "Садко", 2001, "jpg/2001.jpg"},
      {"Грабли веерные", "Регулируемая ширина захвата", "Садко", 2002, "jpg_zoom/2002.jpg"},
      {"Опрыскиватель 5 л", "", "Росток", 2003, "jpg/2003.jpg"}}},
    {"lamps.html", "Светильники", false,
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
        TestDatabase(working("zevaro.mdb")).exec("DELETE FROM zevaro_com_base");
        for (const char* name : {"html", "images"}) {
            fs::remove_all(working(name));
            fs::create_directory(working(name));
        }
        server_.forget_requests();
        host_.reset();

        EXPECT_EQ(run(address_of(expected.file)), RunEnd::returned);

        const ByteString category = utf8_to_cp1251(expected.category);
        const std::vector<StoredRecord> records = stored_records();
        ASSERT_EQ(records.size(), expected.rows.size());
        std::vector<std::string> targets{address_of(expected.file)};
        std::vector<ByteString> names;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const ExpectedRow& row = expected.rows[i];
            const StoredRecord& record = records[i];
            const std::int32_t number = static_cast<std::int32_t>(i) + 1;
            const std::string page_file = "descr/" + std::to_string(row.product) + ".html";
            const std::string page = sample_file(page_file);
            const std::string picture_file = "images/0000000" + std::to_string(number) + ".jpg";
            SCOPED_TRACE(row.name);

            EXPECT_EQ(record.number, number);
            EXPECT_EQ(record.category, category);
            EXPECT_EQ(record.maker, utf8_to_cp1251(row.maker));
            EXPECT_EQ(record.name, utf8_to_cp1251(row.name));
            EXPECT_EQ(record.image_file, row.picture.empty() ? "" : picture_file);
            EXPECT_EQ(record.summary, utf8_to_cp1251(row.summary));
            ASSERT_TRUE(record.page_text.has_value());
            EXPECT_EQ(*record.page_text, expected_page_text(page));
            EXPECT_NE(record.page_text->find(description_start), std::string::npos);
            EXPECT_EQ(record.page_text->find(discount_text), std::string::npos);

            // The pages end their lines in CR LF already: the copy is the page byte for byte.
            EXPECT_EQ(read_file(working("html") / (std::to_string(number) + ".htm")), page);
            if (row.picture.empty())
                EXPECT_FALSE(fs::exists(working(picture_file)));
            else
                EXPECT_EQ(read_file(working(picture_file)), sample_file(row.picture));

            targets.push_back(address_of(page_file));
            if (!row.picture.empty())
                targets.push_back(address_of(row.picture));
            names.push_back(record.name);
        }
        // The page after the first is fetched only to choose the ending; none of its rows is read.
        targets.push_back(address_of(expected.file) + "?page_=1");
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
        EXPECT_EQ(copies, records.size());
    }
}

TEST_F(CategoryRunTest, RecordNumbersContinueFromTheTableInTheNextRun)
{
    ASSERT_EQ(run(address_of("tools.html")), RunEnd::returned);
    ASSERT_EQ(stored_records().size(), 5u);
    server_.forget_requests();

    ASSERT_EQ(run(address_of("garden.html")), RunEnd::returned);

    const std::vector<StoredRecord> records = stored_records();
    EXPECT_EQ(numbers_of(records), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[5].name, utf8_to_cp1251("Секатор садовый"));
    EXPECT_EQ(records[5].image_file, "images/00000006.jpg");
    EXPECT_EQ(read_file(working("html/6.htm")), sample_file("descr/2001.html"));
    EXPECT_EQ(read_file(working("images/00000006.jpg")), sample_file("jpg/2001.jpg"));
    EXPECT_EQ(read_file(working("images/00000008.jpg")), sample_file("jpg/2003.jpg"));
    // The first run's files are left as they were.
    EXPECT_EQ(read_file(working("html/1.htm")), sample_file("descr/1001.html"));
}

// ---- Runs that end early ----

TEST_F(CategoryRunTest, EmptyAddressShowsTheMessageAndFetchesNothing)
{
    EXPECT_EQ(run(""), RunEnd::returned);

    EXPECT_EQ(host_.events, (std::vector<HostEvent>{event(Kind::normal_look), event(Kind::message, empty_address)}));
    EXPECT_FALSE(host_.events.back().session_open);
    EXPECT_TRUE(server_.targets().empty());
    EXPECT_TRUE(stored_records().empty());
}

TEST_F(CategoryRunTest, ListingPageWithoutContentFailsWithTheIndexFailure)
{
    server_.serve(address_of("empty.html"), reply_of(200, ""));
    struct Case {
        const char* what;
        ByteString address;
        std::vector<std::string> targets;
    };
    const std::vector<Case> cases = {
        // The server's 404 page is one line: nothing is left after line 0 goes.
        {"unknown page", address_of("nosuch.html"), {address_of("nosuch.html")}},
        {"empty body", address_of("empty.html"), {address_of("empty.html")}},
        {"scheme the fetcher does not handle", "zevaro://www.zevaro.com/tools.html", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server_.forget_requests();
        host_.reset();

        EXPECT_EQ(run_expecting_failure(c.address).message, "List index out of bounds (0)");

        EXPECT_EQ(server_.targets(), c.targets);
        EXPECT_EQ(host_.events, std::vector<HostEvent>{event(Kind::normal_look)});
        EXPECT_TRUE(stored_records().empty());
        EXPECT_FALSE(page_fetcher::session_open());
    }
}

TEST_F(CategoryRunTest, MissingDatabaseFailsBeforeAnyFetch)
{
    fs::remove(working("zevaro.mdb"));

    const RunFailure failure = run_expecting_failure(address_of("tools.html"));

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
        int removed_at;          // input moment at which the folder goes; 0: before the run
        std::size_t kept;        // records stored before the failure
        std::string message;
        int io_code;
        std::vector<std::string> targets;
    };
    // The page copy is written right after the page is fetched; the picture is fetched after it.
    const std::vector<Case> cases = {
        {"html", 0, 0, "Cannot create file \"" + (html / "1.htm").string() + "\". ", 0,
         {address_of("tools.html"), address_of("descr/1001.html")}},
        {"html", 2, 1, "Cannot create file \"" + (html / "2.htm").string() + "\". ", 0,
         {address_of("tools.html"), address_of("descr/1001.html"), address_of("jpg/1001.jpg"),
          address_of("descr/1002.html")}},
        {"images", 0, 0, "Invalid filename", 3,
         {address_of("tools.html"), address_of("descr/1001.html"), address_of("jpg/1001.jpg")}},
        {"images", 2, 1, "Invalid filename", 3,
         {address_of("tools.html"), address_of("descr/1001.html"), address_of("jpg/1001.jpg"),
          address_of("descr/1002.html"), address_of("jpg_zoom/1002.jpg")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " removed at input moment " + std::to_string(c.removed_at));
        TestDatabase(working("zevaro.mdb")).exec("DELETE FROM zevaro_com_base");
        for (const char* name : {"html", "images"}) {
            fs::remove_all(working(name));
            fs::create_directory(working(name));
        }
        server_.forget_requests();
        host_.reset();
        if (c.removed_at == 0)
            fs::remove_all(working(c.folder));
        host_.on_input = [&](int moment) {
            if (moment == c.removed_at)
                fs::remove_all(working(c.folder));
        };

        const RunFailure failure = run_expecting_failure(address_of("tools.html"));

        EXPECT_EQ(failure.message.substr(0, c.message.size()), c.message) << failure.message;
        EXPECT_EQ(failure.io_code, c.io_code);
        EXPECT_EQ(stored_records().size(), c.kept);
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
    const std::vector<std::string> first_row = {address_of("tools.html"), address_of("descr/1001.html"),
                                                address_of("jpg/1001.jpg")};
    struct Case {
        const char* what;
        int requested_at; // input moment at which the stop button is clicked; 0: left set before the run
        std::size_t stored;
        std::vector<std::string> targets;
    };
    const std::vector<Case> cases = {
        {"click while the first row is shown", 1, 1, first_row},
        {"request left set before the run", 0, 1, first_row},
        {"click while the second row is shown", 2, 2,
         {address_of("tools.html"), address_of("descr/1001.html"), address_of("jpg/1001.jpg"),
          address_of("descr/1002.html"), address_of("jpg_zoom/1002.jpg")}},
    };
    const ByteString tools = utf8_to_cp1251("Ручной инструмент");
    const std::vector<ByteString> names = {utf8_to_cp1251("Молоток столярный 500 г"),
                                           utf8_to_cp1251("Набор отвёрток, 6 предметов")};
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

        EXPECT_EQ(run(address_of("tools.html")), RunEnd::program_ends);

        const std::vector<StoredRecord> records = stored_records();
        ASSERT_EQ(records.size(), c.stored);
        EXPECT_EQ(records.back().name, names[c.stored - 1]);
        EXPECT_EQ(read_file(working("html") / (std::to_string(c.stored) + ".htm")),
                  sample_file(c.stored == 1 ? "descr/1001.html" : "descr/1002.html"));
        EXPECT_EQ(server_.targets(), c.targets);
        // Nothing of the run follows the program's end: no status text, message or fetch.
        std::vector<HostEvent> events =
            row_events(tools, std::vector<ByteString>(names.begin(), names.begin() + long(c.stored)));
        events.push_back(event(Kind::end_program));
        EXPECT_EQ(host_.events, events);
        EXPECT_EQ(host_.count(Kind::end_program), 1);
        EXPECT_FALSE(page_fetcher::session_open());
    }
}

// ---- Listing pages and rows outside the sample's layout ----

TEST_F(CategoryRunTest, ListingWithoutTableLineStoresNothingAndFetchesTheNextListing)
{
    serve_extra(extra_listing(""));

    EXPECT_EQ(run(address_of(extra_path)), RunEnd::returned);

    EXPECT_TRUE(stored_records().empty());
    EXPECT_EQ(server_.targets(), (std::vector<std::string>{address_of(extra_path), address_of(extra_path) + "?page_=1"}));
    EXPECT_EQ(host_.events, (std::vector<HostEvent>{event(Kind::normal_look), event(Kind::status_text, category_done)}));
}

TEST_F(CategoryRunTest, RowWithEmptyNameEndsTheRowsOfItsPage)
{
    serve_extra(extra_listing(product_row(1001, "First", "one") + product_row(1002, "  ", "no name") +
                              product_row(1003, "Third", "never read")));

    EXPECT_EQ(run(address_of(extra_path)), RunEnd::returned);

    const std::vector<StoredRecord> records = stored_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "First");
    EXPECT_EQ(records[0].category, extra_category);
    EXPECT_EQ(server_.targets(), (std::vector<std::string>{address_of(extra_path), address_of("descr/1001.html"),
                                                           address_of("jpg/1001.jpg"),
                                                           address_of(extra_path) + "?page_=1"}));
    std::vector<HostEvent> events = row_events(extra_category, {"First"});
    events.push_back(event(Kind::status_text, category_done));
    EXPECT_EQ(host_.events, events);
}

TEST_F(CategoryRunTest, RowWithoutProductAddressIsStoredWithoutMakerAndPageText)
{
    serve_extra(extra_listing(
        listing_row("<IMG src='./img/p/1001.jpg' border=0>", "<B class=big>Loose</B><BR>no page") +
        product_row(1002, "Second", "two")));

    EXPECT_EQ(run(address_of(extra_path)), RunEnd::returned);

    const std::vector<StoredRecord> records = stored_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "Loose");
    EXPECT_EQ(records[0].summary, "no page");
    EXPECT_EQ(records[0].maker, "");
    EXPECT_EQ(records[0].page_text, std::nullopt);
    // The listing's picture is still fetched.
    EXPECT_EQ(records[0].image_file, "images/00000001.jpg");
    EXPECT_EQ(read_file(working("images/00000001.jpg")), sample_file("img/p/1001.jpg"));
    EXPECT_FALSE(fs::exists(working("html/1.htm")));
    // The next row has its page as usual, under the next number.
    EXPECT_EQ(records[1].maker, utf8_to_cp1251("Зубрец"));
    EXPECT_EQ(read_file(working("html/2.htm")), sample_file("descr/1002.html"));
    EXPECT_EQ(server_.targets(), (std::vector<std::string>{address_of(extra_path), address_of("img/p/1001.jpg"),
                                                           address_of("descr/1002.html"),
                                                           address_of("jpg_zoom/1002.jpg"),
                                                           address_of(extra_path) + "?page_=1"}));
}

TEST_F(CategoryRunTest, PictureAnsweredWithAnErrorPageIsStoredAsThatPage)
{
    const std::string error_page = "<HTML><BODY>No such picture</BODY></HTML>\r\n";
    std::string page = sample_file("descr/1001.html");
    page.replace(page.find("jpg/1001.jpg"), 12, "jpg/9001.jpg");
    server_.serve(address_of("descr/9001.html"), reply_of(200, page));
    server_.serve(address_of("jpg/9001.jpg"), reply_of(404, error_page));
    serve_extra(extra_listing(product_row(9001, "Unseen", "picture missing")));

    EXPECT_EQ(run(address_of(extra_path)), RunEnd::returned);

    const std::vector<StoredRecord> records = stored_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].image_file, "images/00000001.jpg");
    EXPECT_EQ(read_file(working("images/00000001.jpg")), error_page);
    EXPECT_EQ(records[0].page_text, expected_page_text(page));
    EXPECT_EQ(server_.targets(), (std::vector<std::string>{address_of(extra_path), address_of("descr/9001.html"),
                                                           address_of("jpg/9001.jpg"),
                                                           address_of(extra_path) + "?page_=1"}));
}

} // namespace

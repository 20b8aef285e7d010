#include "support/harvest_fixture.h"

#include "harvest/harvest_log.h"

#include "harvest/site_root.h"
#include "support/sample_catalogue.h"
#include "support/test_database.h"
#include "text/cp1251.h"
#include "text/failure.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace harvester::testing {

namespace fs = std::filesystem;

namespace {

// Compared byte for byte with the last status text, so it stays in Windows-1251 rather than UTF-8.
constexpr const char* category_done = "\xCA\xE0\xF2\xE5\xE3\xEE\xF0\xE8\xFF "
                                      "\xE7\xE0\xEB\xE8\xF2\xE0"; // "Категория залита"

// Short enough that a stalled server costs a test a second or two; loopback answers far sooner.
constexpr page_fetcher::Timeouts short_timeouts{std::chrono::seconds(1), std::chrono::seconds(1)};

// A text as UTF-8 in quotes, its line ends shown as \r\n.
std::string shown(const ByteString& text)
{
    // Converts first so the replacement works on UTF-8 text. For example, a Windows-1251 a, CR LF,
    // b shows as "a\r\nb" with literal backslashes.
    std::string utf8 = cp1251_to_utf8(text);
    // at is left on the four inserted characters, which hold no CR LF, so the next find moves past
    // them.
    for (std::size_t at = 0; (at = utf8.find("\r\n", at)) != std::string::npos;)
        utf8.replace(at, 2, "\\r\\n");
    return '"' + utf8 + '"';
}

void print_text(const char* name, const ByteString& text, std::ostream* out)
{
    *out << ' ' << name << '=' << shown(text);
}

void empty_or_make_folder(const fs::path& folder)
{
    // An existing folder is kept because it may be a mount point; only its contents go.
    if (fs::exists(folder))
        empty_folder(folder);
    else
        fs::create_directory(folder);
}

} // namespace

// gtest finds these overloads by argument-dependent lookup and uses them to show values in
// EXPECT_EQ and similar failure messages.
void PrintTo(const StoredRecord& record, std::ostream* out)
{
    *out << '{' << record.number;
    print_text("category", record.category, out);
    print_text("maker", record.maker, out);
    print_text("name", record.name, out);
    print_text("image_file", record.image_file, out);
    print_text("summary", record.summary, out);
    if (record.page_text)
        print_text("page_text", *record.page_text, out);
    else
        *out << " page_text=NULL";
    *out << '}';
}

void PrintTo(const HostEvent& event, std::ostream* out)
{
    // Indexed by the integer value of HostEvent::Kind, so this order has to match the enum's
    // order.
    static const char* const names[] = {"normal look", "finished look", "status text",
                                        "message",     "input",         "end program"};
    *out << names[static_cast<int>(event.kind)];
    if (!event.text.empty())
        *out << ' ' << shown(event.text);
}

std::vector<StoredRecord> stored_records(const fs::path& database)
{
    TestDatabase db(database);
    std::vector<StoredRecord> records;
    // SELECT * relies on the table's column order: number, the five texts, then the page text.
    // rowid order gives the rows in the order they were appended.
    for (const Row& row : db.rows("SELECT * FROM zevaro_com_base ORDER BY rowid")) {
        // EXPECT rather than ASSERT, so one bad row is reported and the rest are still read; a row
        // shorter than seven values is skipped rather than indexed past its end.
        EXPECT_EQ(row.size(), 7u);
        for (std::size_t i = 0; i < 6 && i < row.size(); ++i)
            EXPECT_TRUE(row[i].has_value()) << "column " << i + 1 << " of a row is NULL";
        if (row.size() < 7)
            continue;
        // A NULL text reads as empty; it has already been reported above, and the record can still
        // be compared.
        auto text = [&](std::size_t i) { return utf8_to_cp1251(row[i].value_or("")); };
        StoredRecord record;
        // atoi gives 0 for a NULL or non-numeric number.
        record.number = std::atoi(row[0].value_or("0").c_str());
        record.category = text(1);
        record.maker = text(2);
        record.name = text(3);
        record.image_file = text(4);
        record.summary = text(5);
        // Only the page text keeps NULL apart from empty, as std::nullopt.
        if (row[6])
            record.page_text = utf8_to_cp1251(*row[6]);
        records.push_back(record);
    }
    return records;
}

std::vector<std::int32_t> numbers_of(const std::vector<StoredRecord>& records)
{
    std::vector<std::int32_t> numbers;
    for (const StoredRecord& record : records)
        numbers.push_back(record.number);
    return numbers;
}

std::string integrity_of(const fs::path& database)
{
    TestDatabase db(database);
    std::string report;
    for (const Row& row : db.rows("PRAGMA integrity_check"))
        report += (report.empty() ? "" : "; ") + row.at(0).value_or("NULL");
    return report;
}

std::string page_copy_file(std::size_t number)
{
    // For example, 7 gives "html/7.htm".
    return "html/" + std::to_string(number) + ".htm";
}

std::string picture_file(std::size_t number)
{
    // Always seven zeros: 3 gives "images/00000003.jpg", and the result has eight digits only for
    // numbers 1 to 9.
    return "images/0000000" + std::to_string(number) + ".jpg";
}

std::string site_address(const std::string& path)
{
    // Plain concatenation with site_root; no separator is added.
    return site_root + path;
}

std::string sample_file(const std::string& path)
{
    return read_file(sample_site_dir() / path);
}

namespace {

// One attempt per fetch with `timeouts`, the log in `log_file`, the rest as the program has it.
HarvestSettings settings_of(page_fetcher::Timeouts timeouts, const std::filesystem::path& log_file)
{
    // Fetch settings and the log come from the test; every other field keeps the HarvestSettings
    // defaults.
    HarvestSettings settings;
    settings.fetch = single_attempt_settings(timeouts);
    settings.log = HarvestLog(log_file.string());
    return settings;
}

} // namespace

// Delegates with the standard schema and the one-second time-outs above.
HarvestTest::HarvestTest() : HarvestTest(standard_schema, short_timeouts) {}

// Members are initialised in declaration order: log_folder_, server_, proxy_, host_, settings_.
// That order is what lets proxy_ use server_'s address and settings_ use log_folder_'s path. The
// server stops accepting 110 s after it starts.
HarvestTest::HarvestTest(const std::string& schema, page_fetcher::Timeouts timeouts)
    : SandboxTest(schema),
      server_(std::chrono::seconds(110)),
      proxy_(server_.proxy_address()),
      settings_(settings_of(timeouts, log_folder_.path() / "harvester.log"))
{
    // Served after the server is up; tests add targets or override them after this.
    serve_sample_catalogue(server_);
}

HarvestTest::~HarvestTest() = default;

void HarvestTest::serve_fault(const std::string& path, Reply fault, std::size_t times)
{
    server_.serve_fault(site_address(path), std::move(fault), times);
}

void HarvestTest::allow_retries(int retries, std::chrono::milliseconds first_wait)
{
    // Replaces the single-attempt default that settings_of set.
    settings_.fetch.retries = {.retries = retries, .first_wait = first_wait};
}

std::string HarvestTest::log_text() const
{
    // Read in binary so line ends arrive as written. A log that does not exist yet gives an empty
    // string, because reading a stream that failed to open yields nothing.
    std::ifstream in(log_folder_.path() / "harvester.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void HarvestTest::serve_category(const std::string& path, const ByteString& listing)
{
    // The second page is the sample catalogue's own tools page after the first, whatever path is
    // given.
    serve(path, listing);
    serve(path + "?page_=1", sample_file("tools.html?page_=1"));
}

void HarvestTest::serve(const std::string& path, const std::string& body, int status)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    serve(path, std::move(reply));
}

void HarvestTest::serve(const std::string& path, Reply reply)
{
    server_.serve(site_address(path), std::move(reply));
}

RunEnd HarvestTest::run(const ByteString& address)
{
    ProductStore store;
    return run(address, store);
}

RunEnd HarvestTest::run(const ByteString& address, ProductStore& store)
{
    // Every run shares the fixture's host, so events of successive runs pile up until reset().
    host_.address = address;
    CategoryRun category_run(host_, store, settings_);
    return category_run.run();
}

RunFailure HarvestTest::run_expecting_failure(const ByteString& address)
{
    ProductStore store;
    return run_expecting_failure(address, store);
}

RunFailure HarvestTest::run_expecting_failure(const ByteString& address, ProductStore& store)
{
    // Only Failure is caught; an exception of any other type passes through to the test.
    try {
        run(address, store);
    } catch (const Failure& failure) {
        // failed set to true marks a caught failure; the default RunFailure returned below has it
        // false.
        return {true, failure.what(), failure.io_code()};
    }
    ADD_FAILURE() << "the run of " << address << " ended without a failure";
    return {};
}

StoredRecord HarvestTest::earlier_record()
{
    // Must equal the row that store_earlier_record inserts, CR LF page text included, so tests can
    // compare it with what records() reads.
    return {1,
            "Earlier",
            "Maker",
            "Kept",
            "images/00000001.jpg",
            "stored before",
            ByteString("text\r\n")};
}

void HarvestTest::store_earlier_record()
{
    // char(13, 10) appends CR LF in SQL, matching the page text of earlier_record.
    TestDatabase(working("zevaro.mdb"))
        .exec("INSERT INTO zevaro_com_base VALUES "
              "(1, 'Earlier', 'Maker', 'Kept', 'images/00000001.jpg', 'stored before', 'text' || "
              "char(13, 10))");
}

bool HarvestTest::ended_with_category_done() const
{
    // Looks at the last event only: any other kind, or another status text after it, makes this
    // false.
    return !host_.events.empty() && host_.events.back().kind == HostEvent::Kind::status_text
           && host_.events.back().text == category_done;
}

void HarvestTest::reset()
{
    // The journal tables are dropped with IF EXISTS, so reset works whether or not a run made
    // them; the product table is only emptied and keeps its schema.
    TestDatabase(working("zevaro.mdb"))
        .exec("DELETE FROM zevaro_com_base; DROP TABLE IF EXISTS harvester_run_records;"
              " DROP TABLE IF EXISTS harvester_runs; DROP TABLE IF EXISTS harvester_batches;"
              " DROP TABLE IF EXISTS harvester_record_changes");
    empty_or_make_folder(working("html"));
    empty_or_make_folder(working("images"));
    // Only the request log is forgotten; served replies and faults stay.
    server_.forget_requests();
    host_.reset();
}

RefusingPort::RefusingPort()
{
    // No listen() is called, so a connect to this port is refused while the bound socket still
    // reserves it.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0, so bind picks a free port, which getsockname then reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // Closed before throwing, because a constructor that throws runs no destructor.
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("cannot reserve a loopback port");
    }
    port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort()
{
    ::close(fd_);
}

std::string RefusingPort::host() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

DirectToLoopback::DirectToLoopback()
{
    // Both spellings are set because programs differ in which case they read.
    environment_.set("no_proxy", "127.0.0.1");
    environment_.set("NO_PROXY", "127.0.0.1");
}

void empty_folder(const fs::path& folder)
{
    // Each entry is removed, never the folder itself, so a folder that is a mount point stays.
    for (const auto& entry : fs::directory_iterator(folder))
        fs::remove_all(entry.path());
}

std::vector<std::string> files_under(const fs::path& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory())
            files.push_back(entry.path().lexically_relative(folder).generic_string());
    // Sorted so that the result does not depend on the order of directory iteration.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace harvester::testing

#pragma once

// A whole harvest for tests that break parts of it: a sandboxed working folder with html/,
// images/ and a zevaro.mdb of the usual table, the sample catalogue served through a loopback
// proxy, short fetch time-outs, a single attempt per fetch unless a test asks for retries, a
// harvest log beside the working folder, a recording window, and the records read back from the
// file.

#include "fetch/page_fetcher.h"
#include "harvest/category_run.h"
#include "harvest/harvest_settings.h"
#include "store/sqlite/product_store.h"
#include "support/fetch_settings.h"
#include "support/http_server.h"
#include "support/listing_pages.h"
#include "support/recording_host.h"
#include "support/sandbox.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace harvester::testing {

// One row of zevaro_com_base, its texts back in Windows-1251.
struct StoredRecord {
    std::int32_t number = 0;
    ByteString category, maker, name, image_file, summary;
    std::optional<ByteString> page_text; // none for NULL

    bool operator==(const StoredRecord&) const = default;
};

// Show a record and a window event in a failure report, their texts as UTF-8.
void PrintTo(const StoredRecord& record, std::ostream* out);
void PrintTo(const HostEvent& event, std::ostream* out);

// Every row of the table in the order of appending. A row that is not seven values, or whose
// first six are not all there, is reported as a test failure: the store never leaves one.
std::vector<StoredRecord> stored_records(const std::filesystem::path& database);

// The numbers of `records`, in their order.
std::vector<std::int32_t> numbers_of(const std::vector<StoredRecord>& records);

// "ok" when SQLite finds the file sound, else its list of what is wrong.
std::string integrity_of(const std::filesystem::path& database);

// The page copy and the picture file of record `number` (1 to 9), as a run names them in the
// working folder.
std::string page_copy_file(std::size_t number);
std::string picture_file(std::size_t number);

// The address of `path` on the site, which the proxy serves.
std::string site_address(const std::string& path);
// A file of the sample catalogue, by the path of its address.
std::string sample_file(const std::string& path);

// The failure that left a run, as the window would show it.
struct RunFailure {
    bool failed = false;
    std::string message;
    int io_code = 0;
};

class HarvestTest : public SandboxTest {
protected:
    HarvestTest();
    // A table made by `schema` in place of the usual one, and fetch time-outs of `timeouts`.
    HarvestTest(const std::string& schema, page_fetcher::Timeouts timeouts);
    ~HarvestTest() override;

    // Serves `listing` as the first page of the category at `path`, and as the page after it one
    // that links back only: a run that gets through the rows ends plainly.
    void serve_category(const std::string& path, const ByteString& listing);
    void serve(const std::string& path, const std::string& body, int status = 200);
    void serve(const std::string& path, Reply reply);
    // The next `times` requests of `path` get `fault`.
    void serve_fault(const std::string& path, Reply fault, std::size_t times);
    // `retries` more attempts after a transient fault, the first after `first_wait`.
    void allow_retries(int retries, std::chrono::milliseconds first_wait);
    // What the harvest log holds so far.
    std::string log_text() const;

    RunEnd run(const ByteString& address);
    RunEnd run(const ByteString& address, ProductStore& store);
    // The failure the run ends with; a test failure when it ends without one.
    RunFailure run_expecting_failure(const ByteString& address);
    RunFailure run_expecting_failure(const ByteString& address, ProductStore& store);

    std::vector<StoredRecord> records() const { return stored_records(working("zevaro.mdb")); }
    // Stores the record that a run before the test left, so that tests can see it stay.
    void store_earlier_record();
    static StoredRecord earlier_record();

    // Whether the last thing the run showed is "Категория залита".
    bool ended_with_category_done() const;

    // Empties the table, forgets the run journal, empties the folders html/ and images/ (keeping
    // the folders themselves, which may be mount points, and making anew one that a case
    // removed), forgets the requests and resets the window.
    void reset();

    TempFolder log_folder_;
    HttpServer server_;
    ProxyEnvironment proxy_;
    RecordingHost host_;
    // What the runs of the test take: one attempt per fetch, the log beside the working folder.
    HarvestSettings settings_;
};

// A loopback port that refuses connections: a socket bound to it that does not listen, which
// also keeps any other program from taking the port meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:<port>"
    std::string host() const;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Lets addresses on 127.0.0.1 bypass the proxy (no_proxy) for the object's lifetime, so that a
// fetch of such an address goes to that port itself.
class DirectToLoopback {
public:
    DirectToLoopback();
    DirectToLoopback(const DirectToLoopback&) = delete;
    DirectToLoopback& operator=(const DirectToLoopback&) = delete;

private:
    ScopedEnvironment environment_;
};

// Removes everything inside `folder`, not the folder itself.
void empty_folder(const std::filesystem::path& folder);

// Every file under `folder`, as paths relative to it with "/" between parts, sorted.
std::vector<std::string> files_under(const std::filesystem::path& folder);

} // namespace harvester::testing

// ProductStore::next_number and append_record on a table of 1,000 rows and on one of
// 1,000,000 rows. A run asks for the next number once and appends one record per product;
// neither may cost more as the table grows.
//
// The large table is built once, with plain INSERTs in one transaction, and kept in the
// temporary folder for later runs; the rows a benchmark appends are deleted after it.

#include "bench_figures.h"

#include "store/file_names.h"
#include "store/sqlite/product_store.h"
#include "store/sqlite/run_journal.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using harvester::ByteString;
using harvester::bench::text_of;

constexpr std::int64_t small_table = 1'000;
constexpr std::int64_t large_table = 1'000'000;

std::string schema_text()
{
    std::ifstream in(HARVESTER_SCHEMA_FILE, std::ios::binary);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + HARVESTER_SCHEMA_FILE);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Windows-1251 letters and blanks, as the site's texts are.
ByteString letters(std::mt19937& random, std::size_t size)
{
    ByteString text(size, ' ');
    for (char& c : text)
        if (random() % 8 != 0)
            c = static_cast<char>(0xE0 + random() % 32);
    return text;
}

class Database {
public:
    explicit Database(const fs::path& path)
    {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            != SQLITE_OK)
            fail("open");
    }
    ~Database() { sqlite3_close_v2(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const std::string& sql)
    {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(sql);
    }

    std::int64_t integer(const std::string& sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            fail(sql);
        std::int64_t value = 0;
        if (sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return value;
    }

    // Rows 1..rows of filler, in one transaction.
    void fill(std::int64_t rows)
    {
        sqlite3_stmt* insert = nullptr;
        const char* sql = "INSERT INTO zevaro_com_base VALUES (?, ?, ?, ?, ?, ?, ?)";
        if (sqlite3_prepare_v2(db_, sql, -1, &insert, nullptr) != SQLITE_OK)
            fail(sql);
        // About 700 bytes a row: a leaf of the table's tree then holds as many rows as it does
        // of real records, whose 20 KB page texts go to overflow pages.
        std::mt19937 random(7);
        const ByteString category = letters(random, 24);
        const ByteString maker = letters(random, 16);
        const ByteString summary = letters(random, 200);
        const ByteString page_text = letters(random, 400);
        exec("BEGIN");
        for (std::int64_t n = 1; n <= rows; ++n) {
            const ByteString name = letters(random, 40);
            const std::string image = text_of("images/%08lld.jpg", static_cast<long long>(n));
            sqlite3_bind_int64(insert, 1, n);
            sqlite3_bind_text(insert, 2, category.data(), static_cast<int>(category.size()),
                              SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, maker.data(), static_cast<int>(maker.size()),
                              SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, name.data(), static_cast<int>(name.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 5, image.data(), static_cast<int>(image.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, summary.data(), static_cast<int>(summary.size()),
                              SQLITE_STATIC);
            sqlite3_bind_text(insert, 7, page_text.data(), static_cast<int>(page_text.size()),
                              SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE)
                fail("insert");
            sqlite3_reset(insert);
        }
        exec("COMMIT");
        sqlite3_finalize(insert);
    }

private:
    [[noreturn]] void fail(const std::string& what)
    {
        throw std::runtime_error(what + ": " + sqlite3_errmsg(db_));
    }

    sqlite3* db_ = nullptr;
};

// A database file holding `rows` rows. The small one is made afresh in a folder of this
// process; the large one is kept in the temporary folder under a name that carries the
// schema's hash, so that a changed schema builds a new one.
const fs::path own_folder =
    fs::temp_directory_path()
    / text_of("harvester-store-bench-%lld", static_cast<long long>(getpid()));

fs::path table_with(std::int64_t rows)
{
    static const std::string schema = schema_text();
    fs::create_directories(own_folder);

    const bool kept = rows > small_table;
    const fs::path path =
        kept ? fs::temp_directory_path()
                   / text_of("harvester-store-bench-%lld-%zx.mdb", static_cast<long long>(rows),
                             std::hash<std::string>{}(schema))
             : own_folder / text_of("%lld.mdb", static_cast<long long>(rows));
    if (fs::exists(path))
        return path;

    std::fprintf(stderr, "Building a table of %lld rows in %s ...\n", static_cast<long long>(rows),
                 path.c_str());
    const fs::path building = fs::path(path).concat(".building");
    fs::remove(building);
    {
        Database db(building);
        db.exec("PRAGMA journal_mode=OFF");
        db.exec("PRAGMA synchronous=OFF");
        db.exec(schema);
        db.fill(rows);
    }
    fs::rename(building, path);
    return path;
}

// Deletes what a benchmark appended, so that every benchmark sees `rows` rows.
void cut_back(const fs::path& path, std::int64_t rows)
{
    Database db(path);
    db.exec(
        text_of("DELETE FROM zevaro_com_base WHERE rowid > %lld", static_cast<long long>(rows)));
    db.exec("DROP TABLE IF EXISTS harvester_run_records; DROP TABLE IF EXISTS harvester_runs;"
            " DROP TABLE IF EXISTS harvester_batches");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

harvester::ProductRecord typical_record()
{
    std::mt19937 random(11);
    harvester::ProductRecord record;
    record.category = letters(random, 30);
    record.maker = letters(random, 20);
    record.name = letters(random, 60);
    record.summary = letters(random, 300);
    record.page_text = letters(random, 20'000);
    return record;
}

// A run's first question. One call before the loop opens the file; a store that keeps its
// connection open is then timed without the opening, one that reopens with it.
void next_number(benchmark::State& state)
{
    const std::int64_t rows = state.range(0);
    const fs::path path = table_with(rows);
    cut_back(path, rows);
    harvester::ProductStore store(path.string());
    std::int32_t number = store.next_number();
    for (auto _ : state)
        benchmark::DoNotOptimize(number = store.next_number());
    if (number != rows + 1)
        state.SkipWithError("next_number gave the wrong number");
}

// One record per product, each committed before the call returns; with `journaled`, each with
// its run journal entry in one transaction, as a run stores it.
void append_records(benchmark::State& state, bool journaled)
{
    const std::int64_t rows = state.range(0);
    const fs::path path = table_with(rows);
    cut_back(path, rows);
    harvester::ProductRecord record = typical_record();
    {
        harvester::ProductStore store(path.string());
        record.number = store.next_number();
        harvester::JournalRow journal;
        if (journaled) {
            journal.run =
                harvester::RunJournal(store).begin_run("http://www.zevaro.com/bench.html", nullptr,
                                                       harvester::RunMode::harvest);
            journal.row = harvester::RowIdentity::of("http://www.zevaro.com/descr/1.html",
                                                     record.name, record.summary);
        }
        for (auto _ : state) {
            record.image_file = harvester::image_path(record.number);
            journal.number = record.number;
            store.append_record(record, journaled ? &journal : nullptr);
            ++record.number;
        }
        state.SetBytesProcessed(state.iterations()
                                * static_cast<std::int64_t>(record.page_text.size()));
    }
    cut_back(path, rows);
}

void append_record(benchmark::State& state)
{
    append_records(state, false);
}

void append_journaled_record(benchmark::State& state)
{
    append_records(state, true);
}

BENCHMARK(next_number)
    ->Arg(small_table)
    ->Arg(large_table)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(append_record)
    ->Arg(small_table)
    ->Arg(large_table)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(append_journaled_record)
    ->Arg(small_table)
    ->Arg(large_table)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    harvester::bench::FigureReporter reporter(harvester::bench::FigureReporter::Clock::real);
    const bool ran = harvester::bench::run_benchmarks(argc, argv, reporter);
    fs::remove_all(own_folder);
    if (!ran)
        return 2;

    for (const char* name : {"next_number", "append_record", "append_journaled_record"}) {
        const std::string small = text_of("%s/%lld", name, static_cast<long long>(small_table));
        const std::string large = text_of("%s/%lld", name, static_cast<long long>(large_table));
        if (!reporter.has(small) || !reporter.has(large))
            continue;
        const double ratio = reporter.seconds(large) / reporter.seconds(small);
        const bool met = ratio <= 1.5;
        harvester::bench::print_figure(
            text_of("store: %s 1M/1k rows", name),
            text_of("%.2f (%s / %s)", ratio,
                    harvester::bench::duration_text(reporter.seconds(large)).c_str(),
                    harvester::bench::duration_text(reporter.seconds(small)).c_str()),
            "<= 1.5", met);
    }
    // What the journal entry adds to an append, on the large table.
    const std::string plain = text_of("append_record/%lld", static_cast<long long>(large_table));
    const std::string journaled =
        text_of("append_journaled_record/%lld", static_cast<long long>(large_table));
    if (reporter.has(plain) && reporter.has(journaled)) {
        const double ratio = reporter.seconds(journaled) / reporter.seconds(plain);
        harvester::bench::print_figure(
            "store: journaled/plain append, 1M rows",
            text_of("%.2f (%s / %s)", ratio,
                    harvester::bench::duration_text(reporter.seconds(journaled)).c_str(),
                    harvester::bench::duration_text(reporter.seconds(plain)).c_str()),
            "<= 1.5", ratio <= 1.5);
    }
    return 0;
}

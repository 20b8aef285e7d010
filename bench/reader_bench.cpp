// The listing reader and the product page cleaning on pages of 100 KB, 1 MB and 10 MB, and on
// pages of 10,000 and 100,000 short lines. Ten times the page may cost at most twelve times
// the time: the readers must stay linear in the page, however long its lines or many its lines.
// The splitting into lines (LineList::set_text), which every fetched page goes through, is
// measured beside them and kept out of the readers' time. The figures are CPU times: the work
// is pure computation, and other processes on the machine would blur real time.

#include "bench_figures.h"
#include "bench_pages.h"

#include "harvest/listing_reader.h"
#include "harvest/product_page_reader.h"
#include "harvest/product_page_reading.h"
#include "text/cp1251.h"
#include "text/line_list.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace {

using harvester::ByteString;
using harvester::LineList;
using harvester::bench::text_of;

using PageMaker = std::function<ByteString(std::int64_t)>;

const ByteString& page(const std::string& kind, std::int64_t argument, const PageMaker& make)
{
    static std::map<std::pair<std::string, std::int64_t>, ByteString> pages;
    auto [at, made] = pages.try_emplace({kind, argument});
    if (made)
        at->second = make(argument);
    return at->second;
}

// The reading a category run does of its first listing page: head, table line, every row.
std::int64_t read_listing(LineList& lines)
{
    harvester::ListingReader reader;
    benchmark::DoNotOptimize(reader.read_listing_head(lines, 0));
    std::int64_t rows = 0;
    if (!reader.first_row(lines))
        return rows;
    for (;;) {
        const harvester::NextRow next = reader.next_row();
        if (next.row.name.empty())
            break;
        ++rows;
        benchmark::DoNotOptimize(next);
        if (!next.more)
            break;
    }
    return rows;
}

void read_listing_pages(benchmark::State& state, const ByteString& text)
{
    LineList lines;
    std::int64_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lines.set_text(text);
        state.ResumeTiming();
        rows = read_listing(lines);
    }
    if (rows == 0)
        state.SkipWithError("the listing gave no rows");
    state.counters["rows"] = static_cast<double>(rows);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void clean_product_pages(benchmark::State& state, const ByteString& text)
{
    LineList lines;
    harvester::ProductPage page;
    for (auto _ : state) {
        state.PauseTiming();
        lines.set_text(text);
        state.ResumeTiming();
        page = harvester::clean_product_page(lines, {});
        benchmark::DoNotOptimize(page.image_url);
    }
    if (page.maker.empty() || lines.count() < 2)
        state.SkipWithError("the product page was not read");
    state.counters["kept lines"] = static_cast<double>(lines.count());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The reading a harvest does of a product page as it came, in the pieces a transfer hands on
// (16 KiB): split, its markers found and the block the record keeps cut out, in one pass. The
// page copy, which goes to a file as the lines pass, is left out: its cost is the disk's.
void read_product_pages_in_pieces(benchmark::State& state, const ByteString& text)
{
    harvester::page_fetcher::FetchedBody body;
    constexpr std::size_t piece = 16 * 1024;
    for (std::size_t at = 0; at < text.size(); at += piece)
        body.pieces.push_back(text.substr(at, piece));
    harvester::ReadPage read;
    for (auto _ : state) {
        read = harvester::read_product_page(body, {}, {});
        benchmark::DoNotOptimize(read.page.image_url);
    }
    if (read.page.maker.empty() || read.text.empty())
        state.SkipWithError("the product page was not read");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The conversion a store makes of a record's page text to UTF-8.
void convert_pages(benchmark::State& state, const ByteString& text)
{
    std::string utf8;
    for (auto _ : state) {
        utf8 = harvester::cp1251_to_utf8(text);
        benchmark::DoNotOptimize(utf8.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void split_pages(benchmark::State& state, const ByteString& text)
{
    LineList lines;
    for (auto _ : state) {
        lines.set_text(text);
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = static_cast<double>(lines.count());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void listing_by_size(benchmark::State& state)
{
    read_listing_pages(state, page("listing size", state.range(0),
                                   harvester::bench::listing_page_of_size));
}

void listing_by_lines(benchmark::State& state)
{
    read_listing_pages(state, page("listing lines", state.range(0),
                                   harvester::bench::listing_page_of_lines));
}

void product_page_by_size(benchmark::State& state)
{
    clean_product_pages(state, page("product size", state.range(0),
                                    harvester::bench::product_page_of_size));
}

void product_page_by_lines(benchmark::State& state)
{
    clean_product_pages(state, page("product lines", state.range(0),
                                    harvester::bench::product_page_of_lines));
}

void product_page_pieces_by_size(benchmark::State& state)
{
    read_product_pages_in_pieces(state, page("product size", state.range(0),
                                             harvester::bench::product_page_of_size));
}

void product_page_pieces_by_lines(benchmark::State& state)
{
    read_product_pages_in_pieces(state, page("product lines", state.range(0),
                                             harvester::bench::product_page_of_lines));
}

void utf8_by_size(benchmark::State& state)
{
    convert_pages(state,
                  page("product size", state.range(0), harvester::bench::product_page_of_size));
}

void split_by_size(benchmark::State& state)
{
    split_pages(state,
                page("product size", state.range(0), harvester::bench::product_page_of_size));
}

void split_by_lines(benchmark::State& state)
{
    split_pages(state,
                page("product lines", state.range(0), harvester::bench::product_page_of_lines));
}

constexpr std::int64_t sizes[] = {100'000, 1'000'000, 10'000'000};
constexpr std::int64_t line_counts[] = {10'000, 100'000};

void by_size(benchmark::internal::Benchmark* b)
{
    for (std::int64_t size : sizes)
        b->Arg(size);
    b->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
}

void by_lines(benchmark::internal::Benchmark* b)
{
    for (std::int64_t count : line_counts)
        b->Arg(count);
    b->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
}

BENCHMARK(listing_by_size)->Apply(by_size);
BENCHMARK(listing_by_lines)->Apply(by_lines);
BENCHMARK(product_page_by_size)->Apply(by_size);
BENCHMARK(product_page_by_lines)->Apply(by_lines);
BENCHMARK(product_page_pieces_by_size)->Apply(by_size);
BENCHMARK(product_page_pieces_by_lines)->Apply(by_lines);
BENCHMARK(utf8_by_size)->Apply(by_size);
BENCHMARK(split_by_size)->Apply(by_size);
BENCHMARK(split_by_lines)->Apply(by_lines);

std::string size_text(std::int64_t size)
{
    return size >= 1'000'000 ? text_of("%lld MB", static_cast<long long>(size / 1'000'000))
                             : text_of("%lld KB", static_cast<long long>(size / 1'000));
}

std::string lines_text(std::int64_t count)
{
    return text_of("%lldk lines", static_cast<long long>(count / 1'000));
}

// Time of the larger page over time of the smaller one, for pages ten times apart.
void print_ratio(const harvester::bench::FigureReporter& reporter, const std::string& label,
                 const std::string& name, std::int64_t small, std::int64_t large,
                 const std::function<std::string(std::int64_t)>& describe)
{
    const std::string small_name = text_of("%s/%lld", name.c_str(), static_cast<long long>(small));
    const std::string large_name = text_of("%s/%lld", name.c_str(), static_cast<long long>(large));
    if (!reporter.has(small_name) || !reporter.has(large_name))
        return;
    const double small_time = reporter.seconds(small_name);
    const double large_time = reporter.seconds(large_name);
    const double ratio = large_time / small_time;
    harvester::bench::print_figure(text_of("readers: %s %s/%s", label.c_str(),
                                           describe(large).c_str(), describe(small).c_str()),
                                   text_of("%.1f (%s / %s)", ratio,
                                           harvester::bench::duration_text(large_time).c_str(),
                                           harvester::bench::duration_text(small_time).c_str()),
                                   "<= 12", ratio <= 12);
}

} // namespace

int main(int argc, char** argv)
{
    harvester::bench::FigureReporter reporter(harvester::bench::FigureReporter::Clock::cpu);
    if (!harvester::bench::run_benchmarks(argc, argv, reporter))
        return 2;

    const std::pair<const char*, const char*> readers[] = {{"listing", "listing"},
                                                           {"product_page", "product page"},
                                                           {"product_page_pieces",
                                                            "product page in pieces"},
                                                           {"split", "set_text"},
                                                           {"utf8", "cp1251_to_utf8"}};
    for (const auto& [name, label] : readers) {
        for (std::size_t i = 0; i + 1 < std::size(sizes); ++i)
            print_ratio(reporter, label, std::string(name) + "_by_size", sizes[i], sizes[i + 1],
                        size_text);
        print_ratio(reporter, label, std::string(name) + "_by_lines", line_counts[0],
                    line_counts[1], lines_text);
    }
    return 0;
}

// Harvests categories without a window, for the benchmark: one CategoryRun per address given
// on the command line, in the working directory (zevaro.mdb, html/, images/ must be there),
// through the proxy that http_proxy names. Statuses are dropped and no stop is ever asked
// for, so the run does exactly the work of the window's batch and nothing else. With
// --connections N the runs fetch the rows ahead over N connections, with --all-pages they read
// every listing page, and with --update they store only what was not stored before, as the
// program's options of those names make them.
//
//     headless_harvest [--connections N] [--all-pages] [--update] ADDRESS...
//
// Exit code 0 when every run ended normally, 1 when one failed (its message on stderr), 2 for
// a wrong command line.

#include "fetch/page_fetcher.h"
#include "harvest/category_run.h"
#include "harvest/run_host.h"
#include "store/sqlite/product_store.h"
#include "text/failure.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

namespace {

using harvester::ByteString;

class HeadlessHost : public harvester::RunHost {
public:
    explicit HeadlessHost(ByteString address) : address_(std::move(address)) {}

    ByteString address_text() override { return address_; }
    void set_status_text(const ByteString&) override {}
    void set_normal_look() override {}
    void set_finished_look() override {}
    void show_message(const ByteString& text) override
    {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    void handle_waiting_input() override {}
    bool stop_requested() override { return false; }
    void end_program() override {}

private:
    ByteString address_;
};

// The count of `text`, when it is all digits and within 1 to most_connections; else 0.
int connection_count(const char* text)
{
    int count = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, count);
    if (error != std::errc() || stop != end || count < 1
        || count > harvester::page_fetcher::most_connections)
        return 0;
    return count;
}

int usage()
{
    std::fprintf(
        stderr,
        "usage: headless_harvest [--connections N] [--all-pages] [--update] ADDRESS...   (N "
        "from 1 "
        "to %d)\n",
        harvester::page_fetcher::most_connections);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int first_address = 1;
    harvester::HarvestSettings settings;
    while (first_address < argc && argv[first_address][0] == '-') {
        const char* option = argv[first_address];
        if (std::strcmp(option, "--connections") == 0) {
            const int count =
                first_address + 1 < argc ? connection_count(argv[first_address + 1]) : 0;
            if (count == 0)
                return usage();
            settings.fetch.connections = count;
            first_address += 2;
        } else if (std::strcmp(option, "--all-pages") == 0) {
            settings.all_pages = true;
            ++first_address;
        } else if (std::strcmp(option, "--update") == 0) {
            settings.update = true;
            ++first_address;
        } else {
            return usage();
        }
    }
    if (first_address >= argc)
        return usage();
    harvester::ProductStore store;
    for (int i = first_address; i < argc; ++i) {
        HeadlessHost host(argv[i]);
        try {
            harvester::CategoryRun run(host, store, settings);
            run.run();
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "%s: %s\n", argv[i], failure.what());
            return 1;
        }
    }
    return 0;
}

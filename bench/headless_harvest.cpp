// Harvests categories without a window, for the benchmark: one CategoryRun per address given
// on the command line, in the working directory (zevaro.mdb, html/, images/ must be there),
// through the proxy that http_proxy names. Statuses are dropped and no stop is ever asked
// for, so the run does exactly the work of the window's batch and nothing else.
//
//     headless_harvest ADDRESS...
//
// Exit code 0 when every run ended normally, 1 when one failed (its message on stderr).

#include "harvest/category_run.h"
#include "harvest/run_host.h"
#include "store/product_store.h"
#include "text/failure.h"

#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: headless_harvest ADDRESS...\n");
        return 2;
    }
    harvester::ProductStore store;
    for (int i = 1; i < argc; ++i) {
        HeadlessHost host(argv[i]);
        try {
            harvester::CategoryRun run(host, store);
            run.run();
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "%s: %s\n", argv[i], failure.what());
            return 1;
        }
    }
    return 0;
}

#pragma once

#include "harvest/run_host.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

namespace harvester {

// What a category run sees of the terminal. The closing texts go to `out`, one line each;
// messages and progress to `err`: on a terminal one line that rewrites itself, elsewhere one
// line per stored record (number, category and name, between tabs). Texts are shown as UTF-8.
class TerminalHost : public BatchHost {
public:
    enum class Progress { none, line_per_record, rewritten_line };

    TerminalHost(std::FILE* out, std::FILE* err, Progress progress, bool resume = false);

    ByteString address_text() override { return address_; }
    void set_address_text(const ByteString& text) override { address_ = text; }
    void set_status_text(const ByteString& text) override;
    void set_normal_look() override {}
    void set_finished_look() override {}
    void show_message(const ByteString& text) override;
    // Shows on the progress line what the harvest waits on at the site, if anything.
    void handle_waiting_input() override;
    bool stop_requested() override;
    void end_program() override {}

    void page_found(std::int32_t page, std::int32_t pages) override;
    void pages_bounded(std::int32_t max_pages) override;
    void rows_found(std::int32_t count) override;
    // On stderr, unless quiet.
    void run_summarised(const RunSummary& summary) override;
    void batch_summarised(const RunSummary& summary) override;
    void show_row(const ByteString& category, const ByteString& name) override;
    void record_stored(const ProductRecord& record) override;
    void fetch_incomplete() override { ++incomplete_; }
    bool resume_unfinished() override { return resume_; }
    // With --resume, what ended normally is not started over: stderr says so, even when quiet.
    bool start_over_after_end(const std::string& what) override;

    // The fetches of the runs so far that did not come whole.
    std::int64_t incomplete_fetches() const { return incomplete_; }

    // Ends a progress line that is showing, before something else is written.
    void clear_progress();
    // Whether a category was cut short by the bound on listing pages.
    bool cut_short() const { return cut_short_; }
    // Whether a run began: took its first number, so that it has an end to tell.
    bool run_began() const { return run_began_; }

private:
    void show_line();

    std::FILE* out_;
    std::FILE* err_;
    Progress progress_;
    bool resume_;
    ByteString address_;
    std::int32_t page_ = 0; // with every listing page read; 0 otherwise
    std::int32_t pages_ = 0;
    bool cut_short_ = false;
    bool run_began_ = false;
    std::int32_t rows_ = 0;
    std::int32_t row_ = 0;
    std::int64_t stored_ = 0;
    std::int64_t incomplete_ = 0;
    bool line_showing_ = false;
    std::string line_;       // the progress line last shown, without what it waits on
    std::string waiting_on_; // what the line shows the harvest waiting on; empty for nothing
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Writes `text`, which may hold any byte, NUL included, and flushes it.
void write_text(std::FILE* stream, const std::string& text);

// "harvester: " and the failure's message on `err`, and where more lies behind it a second line
// that says what.
void write_failure(std::FILE* err, const std::exception& failure);

// The stop request of the terminal: set by the first SIGINT or SIGTERM once
// install_stop_signals has run; a second one ends the process at once with exit code 130.
void install_stop_signals(bool quiet);
bool stop_signal_received();

} // namespace harvester

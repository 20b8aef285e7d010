#pragma once

#include "fetch/page_fetcher.h"
#include "harvest/run_host.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace harvester::testing {

// One thing a run asked of the window, in the order it happened.
struct HostEvent {
    enum class Kind { normal_look, finished_look, status_text, message, input, end_program };

    Kind kind;
    ByteString text;           // the status text or the message; empty for the other kinds
    bool session_open = false; // whether the Internet session was open at that moment

    bool operator==(const HostEvent& other) const
    {
        return kind == other.kind && text == other.text;
    }
};

// A window for a category run without a window: it hands out a settable address, records
// every request of the run, and answers stop_requested from a flag that a test may also set
// from inside on_input, as a click on the stop button handled at that moment would.
class RecordingHost : public BatchHost {
public:
    ByteString address;
    bool stop = false;
    // Called at every input-handling moment, with the count of such moments so far (from 1).
    std::function<void(int moment)> on_input;
    // Called while a slow transfer on the run's own connection goes on, about every 50 ms once it
    // has taken a second: where a click on the stop button would be handled then.
    std::function<void()> on_transfer_input;
    // Called when the run has read a listing page's rows, before the first is fetched.
    std::function<void(std::int32_t rows)> on_rows_found;
    // The answer to "continue the unfinished run?", and how often it was asked.
    bool resume = false;
    int resume_questions = 0;
    // The fetches that did not come whole.
    std::int64_t incomplete = 0;

    std::vector<HostEvent> events;

    ByteString address_text() override { return address; }
    void set_address_text(const ByteString& text) override { address = text; }
    void set_status_text(const ByteString& text) override
    {
        note(HostEvent::Kind::status_text, text);
    }
    void set_normal_look() override { note(HostEvent::Kind::normal_look); }
    void set_finished_look() override { note(HostEvent::Kind::finished_look); }
    void show_message(const ByteString& text) override { note(HostEvent::Kind::message, text); }
    void handle_waiting_input() override
    {
        note(HostEvent::Kind::input);
        if (on_input)
            on_input(++input_moments_);
    }
    void handle_input_during_transfer() override
    {
        if (on_transfer_input)
            on_transfer_input();
    }
    bool stop_requested() override { return stop; }
    void end_program() override { note(HostEvent::Kind::end_program); }
    void rows_found(std::int32_t rows) override
    {
        if (on_rows_found)
            on_rows_found(rows);
    }
    void fetch_incomplete() override { ++incomplete; }
    bool resume_unfinished() override
    {
        ++resume_questions;
        return resume;
    }
    void page_found(std::int32_t page, std::int32_t pages) override
    {
        pages_found.push_back({page, pages});
    }
    void pages_bounded(std::int32_t max_pages) override { bounded_at = max_pages; }

    // The pages announced with every listing page read, as (page, pages), and the bound on
    // pages that cut a category short (0 for none).
    std::vector<std::pair<std::int32_t, std::int32_t>> pages_found;
    std::int32_t bounded_at = 0;

    // Back to the state of a new host, for the next run of a table of cases.
    void reset()
    {
        address.clear();
        stop = false;
        on_input = nullptr;
        on_transfer_input = nullptr;
        on_rows_found = nullptr;
        resume = false;
        resume_questions = 0;
        incomplete = 0;
        events.clear();
        pages_found.clear();
        bounded_at = 0;
        input_moments_ = 0;
    }

    int count(HostEvent::Kind kind) const
    {
        int n = 0;
        for (const HostEvent& event : events)
            n += event.kind == kind ? 1 : 0;
        return n;
    }

private:
    void note(HostEvent::Kind kind, const ByteString& text = {})
    {
        events.push_back(HostEvent{kind, text, page_fetcher::session_open()});
    }

    int input_moments_ = 0;
};

} // namespace harvester::testing

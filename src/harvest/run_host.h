#pragma once

#include "harvest/run_summary.h"
#include "store/product_record.h"
#include "text/byte_string.h"

#include <cstdint>
#include <string>

namespace harvester {

// What a category run needs of the window. All texts are Windows-1251 bytes.
class RunHost {
public:
    virtual ~RunHost() = default;

    // The current text of the address field.
    virtual ByteString address_text() = 0;
    virtual void set_status_text(const ByteString& text) = 0;
    // Window-text colour, regular.
    virtual void set_normal_look() = 0;
    // Red, bold.
    virtual void set_finished_look() = 0;
    // The modal message box; returns when the user has closed it.
    virtual void show_message(const ByteString& text) = 0;
    // Handles every event queued for the window, then returns.
    virtual void handle_waiting_input() = 0;
    // The same, while a slow transfer on the run's own connection goes on (about every 50 ms
    // once it has taken a second), so that a click on the stop button is seen during it. The
    // default does nothing: a stop on the command line comes by a signal.
    virtual void handle_input_during_transfer() {}
    virtual bool stop_requested() = 0;
    // Starts the program's end (exit code 0). The run returns RunEnd::program_ends right
    // after, and its caller does nothing more.
    virtual void end_program() = 0;

    // News for front ends that show more than the status line. The window keeps the defaults.
    //
    // With every listing page read: page `page` of (as far as its links tell) `pages` comes
    // next, counted from 1.
    virtual void page_found(std::int32_t page, std::int32_t pages)
    {
        (void)page;
        (void)pages;
    }
    // A listing page's table holds `count` rows with a name.
    virtual void rows_found(std::int32_t count) { (void)count; }
    // The row about to be fetched. The default shows "Скачиваем:", the category and the name
    // on three lines of the status line.
    virtual void show_row(const ByteString& category, const ByteString& name);
    // A record was stored.
    virtual void record_stored(const ProductRecord& record) { (void)record; }
    // A fetch of the run did not come whole; the log names it and says why.
    virtual void fetch_incomplete() {}

    // The address's last run did not end normally: whether this run continues it (true) or
    // starts over (false). Asked only then.
    virtual bool resume_unfinished() { return false; }
    // The run or batch about to start ended normally the last time (`what`: "the last run of
    // ... ended normally at ..."): whether it starts over (true), or does nothing because only a
    // continuation was asked for (false). Asked only then, and never of an update. The window
    // starts over, as it always did.
    virtual bool start_over_after_end(const std::string& what)
    {
        (void)what;
        return true;
    }

    // The run read as many listing pages as it may (`max_pages`) while the last one still
    // linked on: the category was not read to its end.
    virtual void pages_bounded(std::int32_t max_pages) { (void)max_pages; }

    // A run that began is over, whichever way it ended; a batch is over.
    virtual void run_summarised(const RunSummary& summary) { (void)summary; }
    virtual void batch_summarised(const RunSummary& summary) { (void)summary; }
};

// A batch over a list file also sets the address field, one line after the other.
class BatchHost : public RunHost {
public:
    virtual void set_address_text(const ByteString& text) = 0;
};

} // namespace harvester

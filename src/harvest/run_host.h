#pragma once

#include "text/byte_string.h"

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
    virtual bool stop_requested() = 0;
    // Starts the program's end (exit code 0). The run returns RunEnd::program_ends right
    // after, and its caller does nothing more.
    virtual void end_program() = 0;
};

} // namespace harvester

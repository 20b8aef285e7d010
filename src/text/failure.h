#pragma once

#include <stdexcept>
#include <string>

namespace harvester {

// The one failure type of the system. It carries the message shown in the error box and,
// for the picture file's I/O failure, the I/O code (0 for every other failure).
//
// A message is text in the locale's 8-bit encoding, UTF-8 on the systems the program runs on,
// and the window shows it decoded as such. What messages are made of fits that one encoding:
// ASCII words, file paths as the system's bytes, the system's error texts (strerror, in the
// locale's language) and SQLite's messages, which are UTF-8. Windows-1251 text, the site's,
// goes into a message only after cp1251_to_utf8.
class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& message, int io_code = 0, std::string detail = {})
        : std::runtime_error(message), io_code_(io_code), detail_(std::move(detail))
    {
    }

    int io_code() const noexcept { return io_code_; }
    // What lies behind the message, for the command line, the log and the error box, which
    // show it on a line of its own; empty when there is nothing more.
    const std::string& detail() const noexcept { return detail_; }

private:
    int io_code_;
    std::string detail_;
};

// The detail of `failure` when it is a Failure with one; else empty.
std::string failure_detail(const std::exception& failure);

// The line list's index failure: "List index out of bounds (%d)".
[[noreturn]] void fail_index(int index);

// The system's description of errno value `error`, without trailing bytes 00..20 and full stops.
std::string system_error_text(int error);

} // namespace harvester

#pragma once

#include <string>

namespace harvester {

// I/O codes of the picture file's failures. The numbers are the ones the error box has always
// shown; everything without a code of its own is reported with the system's error number.
namespace io_code {
inline constexpr int file_not_found = 2;      // "File not found"
inline constexpr int invalid_filename = 3;    // "Invalid filename"
inline constexpr int too_many_open_files = 4; // "Too many open files"
inline constexpr int access_denied = 5;       // "File access denied"
inline constexpr int read_past_end = 100;     // "Read beyond end of file"
inline constexpr int disk_full = 101;         // "Disk full"
inline constexpr int invalid_numeric = 106;   // "Invalid numeric input"
} // namespace io_code

// Raises the I/O failure: a Failure carrying `code` and its message (the one the table names,
// else "I/O error %d").
[[noreturn]] void fail_io(int code);

// Raises the I/O failure for an errno value left by open, write or close: the code of the table
// for the reasons it names, else "I/O error %d" carrying the errno value itself. (That number
// may equal a code of the table, as EIO does; the message still says "I/O error".)
[[noreturn]] void fail_io_errno(int error);

} // namespace harvester

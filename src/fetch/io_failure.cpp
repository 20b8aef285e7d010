/*
 * Turns I/O codes and errno values into thrown Failure objects that carry a code and its message,
 * so file trouble is reported with the numbers of the io_code table.
 */
#include "fetch/io_failure.h"

#include "text/failure.h"

#include <cerrno>

namespace harvester {

namespace {

// The message for an I/O code: the table of io_code, else "I/O error %d".
std::string io_message(int code)
{
    switch (code) {
    case io_code::file_not_found:
        return "File not found";
    case io_code::invalid_filename:
        return "Invalid filename";
    case io_code::too_many_open_files:
        return "Too many open files";
    case io_code::access_denied:
        return "File access denied";
    case io_code::read_past_end:
        return "Read beyond end of file";
    case io_code::disk_full:
        return "Disk full";
    case io_code::invalid_numeric:
        return "Invalid numeric input";
    default:
        return "I/O error " + std::to_string(code);
    }
}

} // namespace

void fail_io(int code)
{
    throw Failure(io_message(code), code);
}

void fail_io_errno(int error)
{
    // No case needs a break: fail_io never returns, so each group of errno values ends in its
    // throw.
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        fail_io(io_code::invalid_filename); // the folder of the path is missing
    case EACCES:
    case EPERM:
    case EROFS:
        fail_io(io_code::access_denied);
    case EMFILE:
    case ENFILE:
        fail_io(io_code::too_many_open_files);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        fail_io(io_code::disk_full);
    default:
        // Any other errno goes out as its own number with the generic message.
        throw Failure("I/O error " + std::to_string(error), error);
    }
}

} // namespace harvester

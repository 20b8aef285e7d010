#pragma once

#include <string>

namespace harvester {

// The error box's text for a failure's message, in the message's own encoding (the locale's,
// see text/failure.h): a full stop is added when the message is not empty and its last byte
// lies above "." (2E), so "abc" and "why?" get one, "abc." and "x)" not. A message ending in a
// letter beyond ASCII gets one too: the last byte of its UTF-8 form is 80 or above.
std::string error_box_text(const std::string& message);

// The same with the failure's detail, what lies behind the message (Failure::detail), on a line
// of its own below it, as the command line's second line gives it; the message alone when there
// is no detail.
std::string error_box_text(const std::string& message, const std::string& detail);

} // namespace harvester

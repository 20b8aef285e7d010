#pragma once

#include "text/byte_string.h"

namespace harvester {

// The error box's text for a failure's message: a full stop is added when the message is not
// empty and its last byte lies above "." (2E), so "abc" and "why?" get one, "abc." and "x)" not.
ByteString error_box_text(const ByteString& message);

} // namespace harvester

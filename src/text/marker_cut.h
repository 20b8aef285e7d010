#pragma once

#include "text/byte_string.h"

#include <cstdint>

namespace harvester {

// Where the readers cut around a marker, worked out from the marker itself. A missing marker is
// found at 0, and the same arithmetic is done on that 0: the clamping of copy_of and erase makes
// it come out as the readers expect.

// The position of the last byte of `marker` when it begins at position `at`.
inline std::int32_t marker_end(const ByteString& marker, std::int32_t at)
{
    return at + length(marker) - 1;
}

// The bytes of `s` up to and including the first `marker`: the count that a cut from the front
// takes to drop the marker with everything before it.
inline std::int32_t bytes_through(const ByteString& marker, const ByteString& s)
{
    return marker_end(marker, find(marker, s));
}

} // namespace harvester

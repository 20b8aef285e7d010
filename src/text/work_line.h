#pragma once

#include "text/byte_string.h"

#include <cstdint>
#include <string_view>

namespace harvester {

// A byte string that is cut from its front, as the listing reader cuts rows off a table line.
// The bytes cut off stay in place and a read position moves past them, so that cutting costs
// nothing however long the line is. Each operation gives what the byte string operation of the
// same name gives on the text not yet cut off (its positions count from 1).
class WorkLine {
public:
    // Takes s as the whole text; nothing is cut off.
    void load(ByteString s);

    // The text not yet cut off.
    std::string_view rest() const;
    std::int32_t length() const;

    // find(needle, rest).
    std::int32_t find(const ByteString& needle) const;
    // copy_of(rest, 1, count).
    ByteString copy_front(std::int32_t count) const;
    // erase(rest, 1, count): cuts off count bytes, or all when fewer are left.
    void erase_front(std::int32_t count);

private:
    ByteString text_;
    std::size_t start_ = 0; // index of the first byte not cut off
};

} // namespace harvester

#pragma once

#include "text/byte_string.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

namespace harvester {

// An ordered list of byte-string lines indexed from 0. The readers remove line 0 in loops,
// so the lines live in a deque: removing the first line costs O(1), not O(count).
class LineList {
public:
    std::int32_t count() const;

    // A copy of line i; fails with the index failure unless 0 <= i < count().
    ByteString line(std::int32_t i) const;
    // Line i in place, for scans that only look at it; valid until the list next changes.
    // Fails like line().
    const ByteString& line_ref(std::int32_t i) const;
    void put_line(std::int32_t i, const ByteString& s);
    void remove_line(std::int32_t i);
    // Removes the n lines from line first on, in one step (the readers cut whole blocks out of
    // pages of many lines). n of 0 or below removes nothing. Fails with the index failure unless
    // 0 <= first <= count() and first + n <= count(), and the list is then unchanged; the message
    // carries first when first lies outside 0..count(), else count(), the first index past the end.
    void remove_lines(std::int32_t first, std::int32_t n);
    void clear();

    // Makes the list `count` lines long, line i being line(i), in the room its lines had.
    void assign(std::int32_t count, const std::function<std::string_view(std::int32_t)>& line);

    // Splits s at CR, LF and CR LF; the first NUL ends the text.
    void set_text(const ByteString& s);
    // Every line followed by CR LF.
    ByteString text() const;

    // Fails with "Cannot create file "%s". %s" or "Stream write error".
    void save_to_file(const ByteString& path) const;
    // Fails with "Cannot open file "%s". %s"; the list then keeps its lines.
    void load_from_file(const ByteString& path);
    // The bytes of the file at `path`, read once (a pipe has them only once); fails as
    // load_from_file does.
    static ByteString file_bytes(const ByteString& path);

    // Appends a line at the end. The tests build their lists with it; set_text fills the list
    // itself.
    void add(const ByteString& s);

private:
    void check_index(std::int32_t i) const;

    std::deque<ByteString> lines_;
};

// The path made absolute against the working directory, as the file failures show it.
ByteString absolute_path(const ByteString& path);

} // namespace harvester

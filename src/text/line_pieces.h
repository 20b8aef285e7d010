#pragma once

#include <cstddef>

namespace harvester {

// What a text split into lines gives, line by line: the bytes of a line in one or more parts, in
// order (none for an empty line), then its end. A part points into the piece being split: it is
// valid only until piece_end().
class LineReceiver {
public:
    virtual ~LineReceiver() = default;
    virtual void line_part(const char* bytes, std::size_t count) = 0;
    virtual void line_end() = 0;
    // A piece comes, before its parts: for a receiver that looks at the piece as a whole.
    virtual void piece_begin(const char* /*bytes*/, std::size_t /*count*/) {}
    // The piece the parts came from goes: a part still needed is to be copied now.
    virtual void piece_end() {}
};

// Splits a text that comes in pieces into lines exactly as LineList::set_text splits it whole:
// at CR, LF and CR LF (one line break also where a piece ends between the CR and the LF); the
// first NUL ends the text. Nothing of the text is held here: each part goes on as it comes, so
// that a page of any size costs only what its receiver keeps.
class LinePieces {
public:
    explicit LinePieces(LineReceiver& lines) : lines_(lines) {}

    void take(const char* bytes, std::size_t count);
    // The end of the text: a last line without its line break ends here.
    void finish();

private:
    LineReceiver& lines_;
    bool open_ = false;     // a part of a line came since the last line end
    bool after_cr_ = false; // the last piece ended with a CR, whose LF may begin the next one
    bool ended_ = false;    // a NUL came
};

} // namespace harvester

#include "text/line_pieces.h"

#include <algorithm>
#include <cstring>

namespace harvester {

void LinePieces::take(const char* bytes, std::size_t count)
{
    if (ended_ || count == 0)
        return;
    const char* pos = bytes;
    const char* end = bytes + count;
    if (const void* nul = std::memchr(bytes, '\0', count); nul != nullptr) {
        end = static_cast<const char*>(nul);
        ended_ = true;
    }
    lines_.piece_begin(pos, std::size_t(end - pos));
    if (after_cr_ && pos < end && *pos == '\n')
        ++pos;
    after_cr_ = false;
    const auto next = [end](const char* from, char c) {
        const void* hit = std::memchr(from, c, std::size_t(end - from));
        return hit != nullptr ? static_cast<const char*>(hit) : end;
    };
    // As in set_text: the next CR and the next LF, each looked for again only once the read
    // position has passed it.
    const char* cr = next(pos, '\r');
    const char* lf = next(pos, '\n');
    while (pos < end) {
        if (cr < pos)
            cr = next(pos, '\r');
        if (lf < pos)
            lf = next(pos, '\n');
        const char* const line_end = std::min(cr, lf);
        if (line_end > pos) {
            lines_.line_part(pos, std::size_t(line_end - pos));
            open_ = true;
        }
        if (line_end == end)
            break; // the line goes on in the next piece, or ends with the text
        lines_.line_end();
        open_ = false;
        pos = line_end;
        if (*pos == '\r' && ++pos == end) {
            after_cr_ = true;
            break;
        }
        if (*pos == '\n')
            ++pos;
    }
    lines_.piece_end();
}

void LinePieces::finish()
{
    if (open_)
        lines_.line_end();
    open_ = false;
}

} // namespace harvester

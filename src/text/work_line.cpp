/*
 * Cuts bytes from the front by moving start_, so each call works on the bytes from start_ on.
 */
#include "text/work_line.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace harvester {

void WorkLine::load(ByteString s)
{
    text_ = std::move(s);
    start_ = 0;
}

std::string_view WorkLine::rest() const
{
    return std::string_view(text_).substr(start_);
}

std::int32_t WorkLine::length() const
{
    return static_cast<std::int32_t>(text_.size() - start_);
}

std::int32_t WorkLine::find(const ByteString& needle) const
{
    const std::string_view s = rest();
    // Not found is 0, because positions count from 1; an empty needle counts as not found.
    if (needle.empty() || needle.size() > s.size())
        return 0;
    // memmem, as find itself: linear in the worst case.
    const void* hit = memmem(s.data(), s.size(), needle.data(), needle.size());
    if (hit == nullptr)
        return 0;
    // A hit at the first byte of the rest gives 1.
    return static_cast<std::int32_t>(static_cast<const char*>(hit) - s.data()) + 1;
}

ByteString WorkLine::copy_front(std::int32_t count) const
{
    if (count <= 0)
        return {};
    // substr clamps a count past the end to the bytes left.
    return ByteString(rest().substr(0, std::size_t(count)));
}

void WorkLine::erase_front(std::int32_t count)
{
    if (count <= 0)
        return;
    // The min keeps start_ at most text_.size(), so rest() is empty rather than out of range.
    start_ += std::min(std::size_t(count), text_.size() - start_);
}

} // namespace harvester

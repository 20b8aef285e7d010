#include "harvest/product_page_reading.h"

#include "harvest/site_root.h"

#include <algorithm>
#include <cstring>

namespace harvester {

namespace {

namespace m = product_page_markers;

// A line gathered past this size is let go once looked at, rather than kept for the next one.
constexpr std::size_t most_kept_capacity = 1 << 20;

std::string_view view_of(const ByteString& s)
{
    return {s.data(), s.size()};
}

// The offset of the first `marker` in `line`, or npos: memmem, as find() searches.
std::size_t offset_of(const ByteString& marker, std::string_view line)
{
    if (line.size() < marker.size())
        return std::string_view::npos;
    const void* hit = memmem(line.data(), line.size(), marker.data(), marker.size());
    return hit == nullptr ? std::string_view::npos
                          : std::size_t(static_cast<const char*>(hit) - line.data());
}

// The picture address that `marker` at `at` starts: its text after the "/" up to the next
// single quote (none without a quote), behind the site root.
ByteString picture_address(std::string_view line, std::size_t at)
{
    const std::string_view rest = line.substr(at + 1);
    const std::size_t quote = offset_of(m::quote, rest);
    return site_root
           + ByteString(quote == std::string_view::npos ? std::string_view()
                                                        : rest.substr(0, quote));
}

// The maker's name after the heading at `at`: what stands after the next cell marker up to the
// next tag. Without the cell marker this cuts off one byte less than the marker's length: the
// arithmetic on a missing marker's 0 is kept as it is, as for every other marker.
ByteString maker_name(std::string_view line, std::size_t at)
{
    std::string_view s = line.substr(at + 1);
    const std::size_t cell = offset_of(m::maker_cell, s);
    const std::size_t cut =
        (cell == std::string_view::npos ? 0 : cell + 1) + m::maker_cell.size() - 1;
    s.remove_prefix(std::min(cut, s.size()));
    const std::size_t tag = offset_of(m::tag_start, s);
    s = tag == std::string_view::npos ? std::string_view() : s.substr(0, tag);
    if (s.substr(0, m::no_maker.size()) == view_of(m::no_maker))
        return {};
    return ByteString(s);
}

} // namespace

ProductPageReading::ProductPageReading(Reads reads, const ByteString& copy_path)
    : reads_(reads), pieces_(*this)
{
    if (!copy_path.empty())
        copy_.emplace(copy_path);
}

void ProductPageReading::expect(std::int64_t size)
{
    // Room taken, not memory: the pages of the room the block does not fill are never touched.
    expected_ = static_cast<std::size_t>(size);
}

void ProductPageReading::take_line(const ByteString& line)
{
    if (!line.empty())
        line_part(line.data(), line.size());
    line_end();
}

// Line 0 never counts; after it a line is looked at while a marker is still looked for: the
// zoomed picture (which wins over the plain one), and for a whole reading the maker and the
// block until its end.
bool ProductPageReading::looking() const
{
    if (index_ == 0)
        return false;
    if (!zoomed_picture_)
        return true;
    return reads_ == Reads::everything && (!maker_ || block_ != Block::after);
}

void ProductPageReading::line_part(const char* bytes, std::size_t count)
{
    if (copy_)
        copy_->add(bytes, count);
    if (block_ == Block::in) {
        if (block_parts_++ == 0)
            block_part_ = bytes;
        text_.append(bytes, count);
        return;
    }
    if (!looking())
        return;
    // A line's parts come one to a piece, and piece_end() gathers what its piece held.
    if (held_.empty())
        part_ = {bytes, count};
    else
        held_.append(bytes, count);
}

void ProductPageReading::piece_begin(const char* bytes, std::size_t count)
{
    piece_ = bytes;
    piece_end_ = bytes + count;
    next_.fill(nullptr);
}

void ProductPageReading::piece_end()
{
    piece_ = nullptr;
    block_part_ = nullptr;
    // The piece goes: a line begun in it is gathered.
    if (!part_.empty()) {
        held_.assign(part_);
        part_ = {};
    }
}

void ProductPageReading::line_end()
{
    if (copy_)
        copy_->end_line();
    if (block_ == Block::in) {
        look_at(std::string_view(text_).substr(line_start_),
                block_parts_ == 1 ? block_part_ : nullptr);
        end_block_line(block_parts_ == 1 ? block_part_ : nullptr);
    } else if (looking()) {
        look_at(part_.empty() ? view_of(held_) : part_, part_.empty() ? nullptr : part_.data());
    }
    block_parts_ = 0;
    block_part_ = nullptr;
    part_ = {};
    held_.clear();
    if (held_.capacity() > most_kept_capacity)
        held_ = ByteString();
    ++index_;
}

// The markers of a line from line 1 on: the first line holding each counts.
// The first `marker` (the one numbered `k` among those looked for in every line) in `line`, or
// npos. A line that came whole in the piece being split (from `in_piece` there) is not searched
// on its own: the piece is, from the line on, once for each marker until the line passes the
// place found, so that a page of thousands of short lines costs a few searches a piece rather
// than a few a line.
std::size_t ProductPageReading::find_in_line(std::size_t k, const ByteString& marker,
                                             std::string_view line, const char* in_piece)
{
    if (in_piece == nullptr || piece_ == nullptr)
        return offset_of(marker, line);
    const char*& next = next_[k];
    if (next == nullptr || (next != piece_end_ && next < in_piece)) {
        const void* hit =
            memmem(in_piece, std::size_t(piece_end_ - in_piece), marker.data(), marker.size());
        next = hit != nullptr ? static_cast<const char*>(hit) : piece_end_;
    }
    if (next != piece_end_ && next + marker.size() <= in_piece + line.size())
        return std::size_t(next - in_piece);
    return std::string_view::npos;
}

void ProductPageReading::look_at(std::string_view line, const char* in_piece)
{
    if (!zoomed_picture_) {
        if (const std::size_t at = find_in_line(0, m::zoomed_picture, line, in_piece);
            at != line.npos)
            zoomed_picture_ = picture_address(line, at);
        else if (!picture_)
            if (const std::size_t at = find_in_line(1, m::picture, line, in_piece); at != line.npos)
                picture_ = picture_address(line, at);
    }
    if (reads_ != Reads::everything)
        return;
    if (!maker_)
        if (const std::size_t at = find_in_line(2, m::maker_heading, line, in_piece);
            at != line.npos)
            maker_ = maker_name(line, at);
    if (block_ == Block::before) {
        if (const std::size_t at = find_in_line(3, m::description_start, line, in_piece);
            at != line.npos) {
            // The block begins with its heading's line, cut to begin at the heading.
            block_ = Block::in;
            // The block grows in place to its end rather than by copies of itself.
            text_.reserve(expected_);
            line_start_ = text_.size();
            text_.append(line.substr(at));
            end_block_line(in_piece == nullptr ? nullptr : in_piece + at);
        }
    }
}

// The block's line just gathered in text_ ends; the first one holding the end marker is cut
// just before it, stays even when nothing is left of it, and ends the block.
void ProductPageReading::end_block_line(const char* in_piece)
{
    const std::size_t end =
        find_in_line(4, m::description_end, std::string_view(text_).substr(line_start_), in_piece);
    if (end != std::string_view::npos) {
        text_.resize(line_start_ + end);
        block_ = Block::after;
    }
    starts_.push_back(line_start_);
    text_ += "\r\n";
    line_start_ = text_.size();
}

std::string_view ProductPageReading::block_line(std::size_t i) const
{
    const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
    return std::string_view(text_).substr(starts_[i], end - 2 - starts_[i]);
}

// Removes the table row of the block's first discount text: from the nearest line above it that
// is exactly the row start to the first line after that which is exactly the row end. That row
// may end above the discount text, which then stays. A page laid out otherwise (no exact row
// start above, or no exact row end after it) keeps every line: one odd page must not end the
// run.
void ProductPageReading::remove_discount_block()
{
    // One search over the whole block: the marker holds no line break, so the line it is found
    // in is the first one holding it.
    const std::size_t count = starts_.size();
    const std::size_t found = offset_of(m::discount_text, text_);
    if (found == std::string_view::npos)
        return;
    const std::size_t k =
        std::size_t(std::upper_bound(starts_.begin(), starts_.end(), found) - starts_.begin()) - 1;
    std::size_t r = k;
    while (r > 0 && block_line(r - 1) != view_of(m::row_start))
        --r;
    if (r == 0)
        return;
    --r;
    std::size_t t = r + 1;
    while (t < count && block_line(t) != view_of(m::row_end))
        ++t;
    if (t == count)
        return;
    const std::size_t from = starts_[r];
    const std::size_t to = t + 1 < count ? starts_[t + 1] : text_.size();
    text_.erase(from, to - from);
    starts_.erase(starts_.begin() + std::ptrdiff_t(r), starts_.begin() + std::ptrdiff_t(t + 1));
    for (std::size_t i = r; i < starts_.size(); ++i)
        starts_[i] -= to - from;
}

ProductPage ProductPageReading::finish(const ByteString& listing_image_url)
{
    pieces_.finish();
    if (copy_)
        copy_->finish();
    if (reads_ == Reads::everything)
        remove_discount_block();
    ProductPage page;
    page.image_url = zoomed_picture_ ? *zoomed_picture_ : picture_ ? *picture_ : listing_image_url;
    if (maker_)
        page.maker = std::move(*maker_);
    return page;
}

ByteString ProductPageReading::take_text()
{
    // The record waits for its commit with its text: a block much smaller than the room taken
    // for it gives the rest back.
    if (text_.capacity() - text_.size() > text_.size() / 4 + most_kept_capacity / 16)
        text_.shrink_to_fit();
    return std::move(text_);
}

void ProductPageReading::block_into(LineList& lines) const
{
    lines.assign(std::int32_t(starts_.size()),
                 [this](std::int32_t i) { return block_line(std::size_t(i)); });
}

std::optional<FileNote> ProductPageReading::copy_note()
{
    if (!copy_)
        return std::nullopt;
    return FileNote{copy_->size(), copy_->sha256()};
}

ReadPage read_product_page(const page_fetcher::FetchedBody& body, const ByteString& copy_path,
                           const ByteString& listing_image_url)
{
    ProductPageReading reading(ProductPageReading::Reads::everything, copy_path);
    reading.expect(body.size());
    body.read([&reading](const char* bytes, std::size_t count) { reading.take(bytes, count); });
    ReadPage read;
    read.page = reading.finish(listing_image_url);
    read.text = reading.take_text();
    read.copy = *reading.copy_note();
    return read;
}

ByteString product_page_picture(const page_fetcher::FetchedBody& body,
                                const ByteString& listing_image_url)
{
    ProductPageReading reading(ProductPageReading::Reads::picture);
    body.read([&reading](const char* bytes, std::size_t count) { reading.take(bytes, count); });
    return reading.finish(listing_image_url).image_url;
}

} // namespace harvester

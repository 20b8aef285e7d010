#pragma once

#include "fetch/concurrent_fetches.h"
#include "harvest/product_page_reader.h"
#include "store/record_files.h"
#include "text/line_file_writer.h"
#include "text/line_list.h"
#include "text/line_pieces.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace harvester {

// The reading of a product page while its text comes, in pieces of any size: the page copy, the
// picture address, the maker and the description block come out byte for byte as from the page
// split whole (LineList::set_text, save_to_file, clean_product_page), but what is held is only
// the block the record keeps and the line being looked at. Lines no marker is looked for in any
// more (line 0, and every line once all are found) go by without being held, so that a page of
// many megabytes costs its page text once, not its bytes beside it.
class ProductPageReading : private LineReceiver {
public:
    // What a reading takes from the page: only the picture's address (for a page fetched ahead,
    // whose picture is fetched before its row's turn), or everything.
    enum class Reads { picture, everything };

    // With a `copy_path`, the page copy is written there line by line as the page is read; the
    // file is made now, and a failure is save_to_file's.
    explicit ProductPageReading(Reads reads, const ByteString& copy_path = {});

    // The page's size, where it is known before it is read, for the room its block takes.
    void expect(std::int64_t size);
    // The next piece of the page's text.
    void take(const char* bytes, std::size_t count) { pieces_.take(bytes, count); }
    // One line of a page split before, as it is (any byte in it).
    void take_line(const ByteString& line);
    // The end of the page: its last line ends, its copy is written out and the block's discount
    // row goes. Gives the maker and the picture's address, `listing_image_url` when the page
    // names none.
    ProductPage finish(const ByteString& listing_image_url);

    // After finish: the block's lines, each followed by CR LF (LineList::text() of the lines
    // clean_product_page leaves). Moved out.
    ByteString take_text();
    // After finish: the block's lines, as clean_product_page leaves them.
    void block_into(LineList& lines) const;
    // After finish: the note of the page copy from the bytes written to it; none without a copy.
    std::optional<FileNote> copy_note();

private:
    enum class Block { before, in, after };

    void line_part(const char* bytes, std::size_t count) override;
    void line_end() override;
    void piece_begin(const char* bytes, std::size_t count) override;
    void piece_end() override;
    bool looking() const;
    std::size_t find_in_line(std::size_t k, const ByteString& marker, std::string_view line,
                             const char* in_piece);
    void look_at(std::string_view line, const char* in_piece);
    void end_block_line(const char* in_piece);
    std::string_view block_line(std::size_t i) const;
    void remove_discount_block();

    const Reads reads_;
    LinePieces pieces_;
    std::optional<LineFileWriter> copy_;
    std::int32_t index_ = 0; // of the line being read
    // The line being read, where its bytes are looked at: in place in its piece while it has
    // come in one part (part_), else gathered in held_; inside the block, in text_ from
    // line_start_, where the record keeps it.
    std::string_view part_;
    ByteString held_;
    Block block_ = Block::before;
    std::size_t line_start_ = 0;
    ByteString text_;
    std::vector<std::size_t> starts_; // of the block's lines in text_
    std::size_t expected_ = 0;
    // The piece being split, and in it where each marker looked for in every line is found next
    // (null: not looked for yet in this piece; piece_end_: nowhere after).
    const char* piece_ = nullptr;
    const char* piece_end_ = nullptr;
    std::array<const char*, 5> next_{};
    // A line of the block that has come in one part: where that part is in its piece.
    std::size_t block_parts_ = 0;
    const char* block_part_ = nullptr;
    std::optional<ByteString> picture_;
    std::optional<ByteString> zoomed_picture_;
    std::optional<ByteString> maker_;
};

// A page and the text its record keeps.
struct ReadPage {
    ProductPage page;
    ByteString text; // the block's lines, each followed by CR LF
    FileNote copy;   // of the page copy, from the bytes written to it
};

// The product page fetched into `body` (in memory or in its spill file), read in the pieces it
// is held in: its copy written to `copy_path` as it is read, then cleaned.
ReadPage read_product_page(const page_fetcher::FetchedBody& body, const ByteString& copy_path,
                           const ByteString& listing_image_url);

// The picture address the reading would take from the page fetched into `body`.
ByteString product_page_picture(const page_fetcher::FetchedBody& body,
                                const ByteString& listing_image_url);

} // namespace harvester

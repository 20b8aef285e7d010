/*
 * Tests line splitting and the line list built on it. The same break rules must hold whether text
 * arrives whole through set_text, from a file, or in pieces through LinePieces. text and
 * save_to_file end every line with CR LF. Index and file failures are checked by their exact
 * message and by the list staying as it was. File tests make a fresh temporary folder the working
 * directory, so relative names resolve inside it.
 */
#include "text/line_list.h"

#include "text/line_pieces.h"

#include "support/failure_message.h"
#include "support/line_lists.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace harvester;
using namespace harvester::testing;
using namespace std::string_literals;

namespace {

struct SplitCase {
    const char* row;
    ByteString text;
    Lines expected;
};

// Rules these rows fix: CR LF, LF and CR each end a line, so LF then CR, or CR then CR LF, makes
// two breaks. A break at the very end adds no empty line. A NUL ends the text, and the bytes
// before it split as if nothing followed, so "a\r\n\0b" gives just "a" and "\0a" gives no line.
const std::vector<SplitCase> split_cases = {
    {"CR LF, LF and CR", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
    {"LF CR ends two lines", "a\n\rb", {"a", "", "b"}},
    {"CR CR LF ends two lines", "a\r\r\nb", {"a", "", "b"}},
    {"final break adds no line", "a\r\n", {"a"}},
    {"CR LF alone", "\r\n", {""}},
    {"LF LF", "\n\n", {"", ""}},
    {"empty string", "", {}},
    {"NUL ends the splitting", "a\0b\r\nc"s, {"a"}},
    {"NUL at the start", "\0a\r\nb"s, {}},
    {"NUL right after a break", "a\r\n\0b"s, {"a"}},
    {"LF only", "one\ntwo\nthree\n", {"one", "two", "three"}},
    {"no final break", "one\r\ntwo", {"one", "two"}},
    {"empty lines between", "a\r\n\r\n\r\nb\r\n", {"a", "", "", "b"}},
    {"Windows-1251 bytes stay", "\xCA\xE0\xF2\r\n\xA0\r\n", {"\xCA\xE0\xF2", "\xA0"}}, // "Кат"
    {"CR only", "one\rtwo\rthree", {"one", "two", "three"}},
    {"breaks of every kind in turn",
     "a\nb\rc\r\nd\n\re\r\r\nf",
     {"a", "b", "c", "d", "", "e", "", "f"}},
    {"LF long after the last CR",
     "a\rb" + std::string(100, 'x') + "\nc",
     {"a", "b" + std::string(100, 'x'), "c"}},
    {"NUL before the next break", "a\r\nbc\0d\r\ne"s, {"a", "bc"}},
    {"NUL right after CR", "a\r\0\nb"s, {"a"}},
};

} // namespace

namespace {

// The lines a text gives when it comes in the pieces that `cuts` (offsets, ascending) make.
class GatheredLines : public LineReceiver {
public:
    Lines lines;

    // A line that crosses a piece boundary arrives over several calls, so parts are appended until
    // line_end.
    void line_part(const char* bytes, std::size_t count) override { line_.append(bytes, count); }
    // Only line_end commits a line, so a part never followed by an end does not reach lines.
    void line_end() override
    {
        lines.push_back(line_);
        line_.clear();
    }

private:
    ByteString line_;
};

// Cuts must be ascending and at most the text's size; a start past the end would make substr
// throw. For "a\r\nb" with cuts {3}, the pieces are "a\r\n" and then "b". With no cuts, the whole
// text is the one piece; a cut at 0 or at the end hands over an empty piece.
Lines split_in_pieces(const ByteString& text, const std::vector<std::size_t>& cuts)
{
    GatheredLines gathered;
    LinePieces pieces(gathered);
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        // Each piece in a buffer of its own, gone once handed on: a part kept past its piece
        // shows under the address sanitizer.
        const std::string piece = text.substr(from, cut - from);
        pieces.take(piece.data(), piece.size());
        from = cut;
    }
    const std::string last = text.substr(from);
    pieces.take(last.data(), last.size());
    // finish comes after the last piece; rows with no final break, as "two" in "one\r\ntwo",
    // expect their last line to have arrived by then.
    pieces.finish();
    return gathered.lines;
}

} // namespace

TEST(LinePieces, SplitAsSetTextWhereverThePiecesAreCut)
{
    for (const SplitCase& c : split_cases) {
        SCOPED_TRACE(c.row);
        // The cut runs from 0 up to the size inclusive. Each row is therefore also tried with an
        // empty first or last piece, and each two-byte break is split between pieces once, CR in
        // one piece and LF in the next.
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            EXPECT_EQ(split_in_pieces(c.text, {cut}), c.expected);
        }
        // Cuts at 1 through size - 1 hand the text over one byte a piece. For an empty text the
        // list stays empty, and the empty text is the single piece.
        std::vector<std::size_t> every_byte;
        for (std::size_t at = 1; at < c.text.size(); ++at)
            every_byte.push_back(at);
        EXPECT_EQ(split_in_pieces(c.text, every_byte), c.expected) << "one byte a piece";
    }
}

TEST(LineList, SetTextSplitsAtCrLfAndCrLf)
{
    for (const SplitCase& c : split_cases) {
        // Starting from a list that already has lines checks that set_text replaces them instead
        // of adding to them.
        LineList list = list_of({"old", "lines"});
        list.set_text(c.text);
        EXPECT_EQ(lines_of(list), c.expected) << "row: " << c.row;
    }
}

TEST(LineList, SetTextOfTextGivesTheSameLines)
{
    for (const SplitCase& c : split_cases) {
        LineList list;
        list.set_text(c.text);
        const Lines before = lines_of(list);
        // text() ends every line with CR LF and a final break adds no line, so feeding text() back
        // must give the same lines.
        list.set_text(list.text());
        EXPECT_EQ(lines_of(list), before) << "row: " << c.row;
    }
}

// n lines give n breaks, the last and empty lines included, and an empty list gives an empty
// string.
TEST(LineList, TextEndsEveryLineWithCrLf)
{
    EXPECT_EQ(list_of({"a", "", "b"}).text(), "a\r\n\r\nb\r\n");
    EXPECT_EQ(list_of({""}).text(), "\r\n");
    EXPECT_EQ(LineList().text(), "");
}

// Each out-of-range index must fail with that index in the message and leave the list unchanged:
// negative indices, an index equal to count, and any index on an empty list. The smallest index is
// written -2147483647 - 1 so the expression stays an int, since 2147483648 does not fit one.
TEST(LineList, IndexFailureCarriesTheIndex)
{
    struct Case {
        const char* row;
        Lines lines;
        std::function<void(LineList&)> action;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"line(count)", {"a", "b"}, [](LineList& l) { l.line(2); }, "List index out of bounds (2)"},
        {"line(-1)", {"a", "b"}, [](LineList& l) { l.line(-1); }, "List index out of bounds (-1)"},
        {"line(0) on an empty list",
         {},
         [](LineList& l) { l.line(0); },
         "List index out of bounds (0)"},
        {"remove_line(0) on an empty list",
         {},
         [](LineList& l) { l.remove_line(0); },
         "List index out of bounds (0)"},
        {"remove_line(count)",
         {"a"},
         [](LineList& l) { l.remove_line(1); },
         "List index out of bounds (1)"},
        {"remove_line(-1)",
         {"a"},
         [](LineList& l) { l.remove_line(-1); },
         "List index out of bounds (-1)"},
        {"put_line(count)",
         {"a"},
         [](LineList& l) { l.put_line(1, "x"); },
         "List index out of bounds (1)"},
        {"put_line(-5)",
         {"a"},
         [](LineList& l) { l.put_line(-5, "x"); },
         "List index out of bounds (-5)"},
        {"line(smallest index)",
         {"a"},
         [](LineList& l) { l.line(-2147483647 - 1); },
         "List index out of bounds (-2147483648)"},
        {"line_ref(count)",
         {"a", "b"},
         [](LineList& l) { l.line_ref(2); },
         "List index out of bounds (2)"},
        {"line_ref(-1)",
         {"a"},
         [](LineList& l) { l.line_ref(-1); },
         "List index out of bounds (-1)"},
        {"line_ref(0) on an empty list",
         {},
         [](LineList& l) { l.line_ref(0); },
         "List index out of bounds (0)"},
    };
    for (const Case& c : cases) {
        LineList list = list_of(c.lines);
        // The failure the action raises must carry exactly this message, and the next check shows
        // the failing call changed nothing.
        EXPECT_EQ(failure_of([&] { c.action(list); }), c.message) << "row: " << c.row;
        EXPECT_EQ(lines_of(list), c.lines) << "row, list unchanged: " << c.row;
    }
}

// line returns, and put_line stores, copies: changing taken or put afterwards leaves the list as
// it was.
TEST(LineList, LinesAreCopies)
{
    LineList list = list_of({"a", "b"});
    ByteString taken = list.line(0);
    taken += "changed";
    ByteString put = "new";
    list.put_line(1, put);
    put += "changed";
    EXPECT_EQ(lines_of(list), (Lines{"a", "new"}));

    // put_line may store any bytes, breaks included.
    list.put_line(0, "x\r\ny\0"s);
    // Breaks and a NUL stored by put_line stay inside that one line; nothing is split, so count
    // stays 2.
    EXPECT_EQ(list.line(0), "x\r\ny\0"s);
    EXPECT_EQ(list.count(), 2);
}

TEST(LineList, LineRefShowsTheLineInPlace)
{
    LineList list = list_of({"a", "b\0c"s});
    EXPECT_EQ(list.line_ref(0), "a");
    EXPECT_EQ(list.line_ref(1), "b\0c"s);
    // Two calls give the same address, so line_ref refers into the list rather than to a copy, and
    // it shows the bytes put_line stored at that index.
    EXPECT_EQ(&list.line_ref(1), &list.line_ref(1));
    list.put_line(1, "new");
    EXPECT_EQ(list.line_ref(1), "new");
}

TEST(LineList, RemoveLineMovesLaterLinesDown)
{
    LineList list = list_of({"a", "b", "c", "d"});
    list.remove_line(0);
    EXPECT_EQ(lines_of(list), (Lines{"b", "c", "d"}));
    list.remove_line(1);
    EXPECT_EQ(lines_of(list), (Lines{"b", "d"}));
    list.remove_line(1);
    list.remove_line(0);
    EXPECT_EQ(list.count(), 0);
    // clear on a list that is already empty keeps count at 0.
    list.clear();
    EXPECT_EQ(list.count(), 0);
}

// The file already holds bytes, so saving an empty list must truncate it to zero bytes, not leave
// it untouched.
TEST(LineList, SaveOfAnEmptyListLeavesAnEmptyFile)
{
    TempFolder folder;
    WorkingDirectory in_folder(folder.path());
    write_file(folder / "list.txt", "old bytes");
    LineList().save_to_file("list.txt");
    EXPECT_EQ(std::filesystem::file_size(folder / "list.txt"), 0u);
}

// A 1000-byte file is replaced by 8 bytes; any old byte left behind would show after the new ones.
TEST(LineList, SaveOverALongerFileLeavesOnlyTheNewBytes)
{
    TempFolder folder;
    WorkingDirectory in_folder(folder.path());
    write_file(folder / "list.txt", std::string(1000, 'z'));
    list_of({"a", "", "\xC1"}).save_to_file("list.txt");
    EXPECT_EQ(read_file(folder / "list.txt"), "a\r\n\r\n\xC1\r\n");
}

TEST(LineList, SaveIntoAMissingFolderFails)
{
    TempFolder folder;
    WorkingDirectory in_folder(folder.path());
    const LineList list = list_of({"a"});
    // The expected message names the absolute path built from the working directory, although a
    // relative name is given.
    const std::string expected_path =
        (std::filesystem::current_path() / "missing" / "list.txt").string();
    EXPECT_EQ(failure_of([&] { list.save_to_file("missing/list.txt"); }),
              "Cannot create file \"" + expected_path + "\". No such file or directory");
    // Saving creates no folder on the way, and the list keeps its line.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
    EXPECT_FALSE(std::filesystem::exists(folder / "missing" / "list.txt"));
    EXPECT_EQ(lines_of(list), (Lines{"a"}));
}

// A failed load leaves the old lines in place, so the list must not be emptied before the file
// opens.
TEST(LineList, LoadOfAMissingFileFailsAndKeepsTheLines)
{
    TempFolder folder;
    WorkingDirectory in_folder(folder.path());
    LineList list = list_of({"kept", "lines"});
    const std::string expected_path = (std::filesystem::current_path() / "absent.txt").string();
    EXPECT_EQ(failure_of([&] { list.load_from_file("absent.txt"); }),
              "Cannot open file \"" + expected_path + "\". No such file or directory");
    EXPECT_EQ(lines_of(list), (Lines{"kept", "lines"}));
}

TEST(LineList, LoadTakesTheBytesAsTheyAre)
{
    struct Case {
        const char* row;
        std::string bytes;
        Lines expected;
    };
    const std::vector<Case> cases = {
        {"byte-order mark stays in line 0",
         "\xEF\xBB\xBFhttp://a/\r\nhttp://b/\r\n",
         {"\xEF\xBB\xBFhttp://a/", "http://b/"}},
        {"LF only", "http://a/\nhttp://b/\n", {"http://a/", "http://b/"}},
        {"no final break", "http://a/\r\nhttp://b/", {"http://a/", "http://b/"}},
        {"empty file", "", {}},
        {"Windows-1251 bytes", "\xCC\xE0\xF0\xEA\xE0\r\n", {"\xCC\xE0\xF0\xEA\xE0"}}, // "Марка"
    };
    TempFolder folder;
    WorkingDirectory in_folder(folder.path());
    for (const Case& c : cases) {
        write_file(folder / "list.txt", c.bytes);
        LineList list = list_of({"old"});
        list.load_from_file("list.txt");
        EXPECT_EQ(lines_of(list), c.expected) << "row: " << c.row;
    }
}

// An empty line and bytes above 0x7F survive a save and a load unchanged.
TEST(LineList, SaveThenLoadGivesTheSameLines)
{
    TempFolder folder;
    WorkingDirectory in_folder(folder.path());
    const Lines lines = {"first", "", "\xC0\xE1\xE2 \xA0", "last"};
    list_of(lines).save_to_file("round.txt");
    LineList loaded;
    loaded.load_from_file("round.txt");
    EXPECT_EQ(lines_of(loaded), lines);
}

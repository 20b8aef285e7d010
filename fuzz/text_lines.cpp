// The line list over arbitrary bytes: set_text against a naive splitter, text() and the
// round trip set_text(text()), then line / put_line / remove_line / remove_lines / clear
// driven by the same bytes and followed on a plain vector. An index outside the list must
// fail with the index failure, leaving the list unchanged.

#include "check.h"
#include "text/failure.h"
#include "text/line_list.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using harvester::ByteString;
using harvester::LineList;

namespace {

constexpr char cr = '\r';
constexpr char lf = '\n';

// Each line ends at CR, LF or CR followed by LF, and the first NUL ends the whole text. "a\r\n\nb"
// gives "a", "" and "b"; "a\n" gives only "a", with no empty line after the final break.
std::vector<ByteString> naive_split(const ByteString& s)
{
    std::vector<ByteString> lines;
    std::size_t at = 0;
    while (at < s.size() && s[at] != '\0') {
        ByteString line;
        while (at < s.size() && s[at] != cr && s[at] != lf && s[at] != '\0')
            line += s[at++];
        lines.push_back(line);
        // Only CR then LF counts as one break. "a\n\rb" has two breaks and gives "a", "" and "b".
        if (at < s.size() && s[at] == cr)
            ++at;
        if (at < s.size() && s[at] == lf)
            ++at;
    }
    return lines;
}

std::vector<ByteString> lines_of(const LineList& list)
{
    std::vector<ByteString> lines;
    for (std::int32_t i = 0; i < list.count(); ++i)
        lines.push_back(list.line(i));
    return lines;
}

// Every line, the last included, gets CRLF, so an empty list joins to an empty text.
ByteString joined(const std::vector<ByteString>& lines)
{
    ByteString text;
    for (const ByteString& line : lines)
        text += line + "\r\n";
    return text;
}

// The failure must name the offending index in exactly this wording.
bool index_failure(const harvester::Failure& failure, std::int32_t index)
{
    return failure.what() == "List index out of bounds (" + std::to_string(index) + ")";
}

// Mostly an index in or just outside the list, sometimes any 32-bit value.
std::int32_t index_near(FuzzedDataProvider& data, std::int32_t count)
{
    // About one pick in eight is a far value. The rest lie in -2..count + 1; for 3 lines that is
    // -2..4, of which 0..2 are inside.
    if (data.ConsumeIntegralInRange(0, 7) == 0)
        return data.PickValueInArray({std::numeric_limits<std::int32_t>::min(),
                                      std::numeric_limits<std::int32_t>::max(),
                                      data.ConsumeIntegral<std::int32_t>()});
    return data.ConsumeIntegralInRange<std::int32_t>(-2, count + 1);
}

enum class Operation { line, put_line, remove_line, remove_lines, clear, set_text };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const ByteString input(reinterpret_cast<const char*>(bytes), size);

    LineList list;
    list.set_text(input);
    std::vector<ByteString> model = naive_split(input);
    FUZZ_CHECK(lines_of(list) == model);
    for (const ByteString& line : model)
        FUZZ_CHECK(line.find_first_of(ByteString("\r\n\0", 3)) == ByteString::npos);

    const ByteString text = list.text();
    FUZZ_CHECK(text == joined(model));
    LineList again;
    // Reading the joined text back must give the same lines, because each CRLF it added reads back
    // as one break.
    again.set_text(text);
    FUZZ_CHECK(lines_of(again) == model);
    FUZZ_CHECK(again.text() == text);

    // A second provider reads the same bytes from the start, so the operations are drawn from the
    // bytes that built the list.
    FuzzedDataProvider data(bytes, size);
    for (int step = 0; step < 64 && data.remaining_bytes() > 0; ++step) {
        const std::int32_t count = std::int32_t(model.size());
        const auto operation = static_cast<Operation>(data.ConsumeIntegralInRange(0, 5));
        if (operation == Operation::clear) {
            list.clear();
            model.clear();
        } else if (operation == Operation::set_text) {
            const ByteString s = data.ConsumeRandomLengthString(64);
            list.set_text(s);
            model = naive_split(s);
        } else if (operation == Operation::remove_lines) {
            const std::int32_t first = index_near(data, count);
            const std::int32_t n = index_near(data, count);
            // The failure names first when first is off the list, else the index past the end.
            std::optional<std::int32_t> failing_index;
            // first may equal count, which removes nothing at the end. first + n is summed in 64
            // bits so that a large n cannot overflow. With 3 lines, first 2 and n 2 give 4 > 3, so
            // the failure names 3. An n of 0 or less with a valid first removes nothing and does
            // not fail.
            if (first < 0 || first > count)
                failing_index = first;
            else if (n > 0 && std::int64_t(first) + n > count)
                failing_index = count;
            try {
                list.remove_lines(first, n);
                FUZZ_CHECK(!failing_index);
                if (n > 0)
                    model.erase(model.begin() + first, model.begin() + first + n);
            } catch (const harvester::Failure& failure) {
                FUZZ_CHECK(failing_index && index_failure(failure, *failing_index));
            }
        } else {
            const std::int32_t i = index_near(data, count);
            const bool inside = i >= 0 && i < count;
            // put_line takes any bytes, line breaks and NUL included.
            const ByteString s = data.ConsumeRandomLengthString(64);
            try {
                if (operation == Operation::line) {
                    const ByteString got = list.line(i);
                    // Getting here means no failure was raised, so i must have been inside.
                    FUZZ_CHECK(inside && got == model[std::size_t(i)]);
                } else if (operation == Operation::put_line) {
                    list.put_line(i, s);
                    FUZZ_CHECK(inside);
                    // The model takes s byte for byte, so the list must hand back breaks and NULs
                    // within a put line unchanged.
                    model[std::size_t(i)] = s;
                } else {
                    list.remove_line(i);
                    FUZZ_CHECK(inside);
                    model.erase(model.begin() + i);
                }
            } catch (const harvester::Failure& failure) {
                // The model is left as it was, so the checks after the step prove the failed call
                // left the list unchanged.
                FUZZ_CHECK(!inside);
                FUZZ_CHECK(index_failure(failure, i));
            }
        }
        FUZZ_CHECK(list.count() == std::int32_t(model.size()));
        FUZZ_CHECK(lines_of(list) == model);
    }
    // The final text must be the current lines joined with CRLF, including lines put with breaks
    // inside them.
    FUZZ_CHECK(list.text() == joined(model));
    return 0;
}

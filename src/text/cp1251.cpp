#include "text/cp1251.h"

#include "text/failure.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace harvester {

namespace {

// The one byte that Windows-1251 leaves unassigned; iconv refuses it in both directions, so it
// travels as the C1 control U+0098 and comes back as itself.
constexpr char unassigned_byte = '\x98';
constexpr const char* unassigned_utf8 = "\xC2\x98"; // U+0098
constexpr char replacement = '?';

// One iconv descriptor per direction and thread, opened on first use and kept: opening costs
// far more than converting a short text.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw Failure(std::string("Cannot convert from ") + from + " to " + to + ". "
                          + system_error_text(errno));
    }
    ~Converter() { ::iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts in[0..size) onto the end of out. Gives the number of input bytes converted;
    // fewer than size when iconv stopped at a sequence it refuses.
    std::size_t convert(const char* in, std::size_t size, std::string& out, std::size_t out_per_in)
    {
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* in_at = const_cast<char*>(in);
        std::size_t in_left = size;
        while (in_left > 0) {
            const std::size_t old_size = out.size();
            out.resize(old_size + in_left * out_per_in + 4);
            char* out_at = out.data() + old_size;
            std::size_t out_left = out.size() - old_size;
            const std::size_t result = ::iconv(cd_, &in_at, &in_left, &out_at, &out_left);
            const int error = errno;
            out.resize(out.size() - out_left);
            if (result != static_cast<std::size_t>(-1))
                break;
            if (error != E2BIG)
                break; // EILSEQ or EINVAL: the caller deals with the bytes at in_at
        }
        return size - in_left;
    }

private:
    iconv_t cd_;
};

Converter& to_utf8_converter()
{
    thread_local Converter converter("UTF-8", "CP1251");
    return converter;
}

Converter& to_cp1251_converter()
{
    thread_local Converter converter("CP1251", "UTF-8");
    return converter;
}

bool in_range(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

struct Utf8Sequence {
    bool valid;
    std::size_t size;         // bytes taken: the whole character, or the invalid maximal subpart
    std::uint32_t code_point; // meaningful only when valid
};

// Reads the UTF-8 sequence at s[0..size), size >= 1, by the Unicode well-formedness table. An
// ill-formed sequence takes its maximal subpart, so that it becomes one replacement.
Utf8Sequence read_sequence(const unsigned char* s, std::size_t size)
{
    const unsigned char lead = s[0];
    if (lead < 0x80)
        return {true, 1, lead};
    std::size_t continuation_count = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    std::uint32_t code_point = 0;
    if (in_range(lead, 0xC2, 0xDF)) {
        continuation_count = 1;
        code_point = lead & 0x1F;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        continuation_count = 2;
        code_point = lead & 0x0F;
        if (lead == 0xE0)
            second_low = 0xA0;
        if (lead == 0xED)
            second_high = 0x9F;
    } else if (in_range(lead, 0xF0, 0xF4)) {
        continuation_count = 3;
        code_point = lead & 0x07;
        if (lead == 0xF0)
            second_low = 0x90;
        if (lead == 0xF4)
            second_high = 0x8F;
    } else {
        return {false, 1, 0};
    }
    for (std::size_t i = 1; i <= continuation_count; ++i) {
        const unsigned char low = i == 1 ? second_low : 0x80;
        const unsigned char high = i == 1 ? second_high : 0xBF;
        if (i >= size || !in_range(s[i], low, high))
            return {false, i, 0};
        code_point = (code_point << 6) | (s[i] & 0x3F);
    }
    return {true, continuation_count + 1, code_point};
}

// A byte's UTF-8 form, one to three bytes, padded so that it can be copied as four.
constexpr std::size_t max_utf8_form = 3;
struct Utf8Form {
    char bytes[max_utf8_form + 1];
    unsigned char size;
};
using Utf8Table = std::array<Utf8Form, 256>;

// The UTF-8 form of every byte, as iconv converts it, asked for once per process: a page text
// of tens of kilobytes then costs one look-up per byte instead of a pass through iconv, which
// takes several times as long.
const Utf8Table& utf8_table()
{
    static const Utf8Table table = [] {
        Utf8Table forms{};
        for (int value = 0; value <= 0xFF; ++value) {
            const char byte = static_cast<char>(value);
            std::string utf8;
            if (to_utf8_converter().convert(&byte, 1, utf8, max_utf8_form) == 0)
                utf8 = byte == unassigned_byte ? unassigned_utf8 : std::string(1, replacement);
            if (utf8.size() > max_utf8_form) // not reached: no character of the code page is longer
                utf8 = std::string(1, replacement);
            Utf8Form& form = forms[static_cast<std::size_t>(value)];
            std::memcpy(form.bytes, utf8.data(), utf8.size());
            form.size = static_cast<unsigned char>(utf8.size());
        }
        return forms;
    }();
    return table;
}

} // namespace

std::string cp1251_to_utf8(const ByteString& bytes)
{
    const Utf8Table& table = utf8_table();
    // Room for two bytes per byte, which a Cyrillic or ASCII text never passes, rather than
    // three, all made zero up front: a page text of megabytes cost three times its size. A
    // block of the rarer three-byte forms (dashes, quotes, the euro) may make more room, looked
    // for once a block.
    constexpr std::size_t block = 4096;
    constexpr std::size_t most_per_block = block * max_utf8_form + 1; // forms copied as four
    std::string utf8(bytes.size() * 2 + most_per_block, '\0');
    std::size_t out = 0;
    for (std::size_t from = 0; from < bytes.size(); from += block) {
        if (utf8.size() - out < most_per_block)
            utf8.resize(utf8.size() + utf8.size() / 2 + most_per_block);
        const std::size_t to = std::min(bytes.size(), from + block);
        char* at = utf8.data() + out;
        for (std::size_t i = from; i < to; ++i) {
            const Utf8Form& form = table[static_cast<unsigned char>(bytes[i])];
            std::memcpy(at, form.bytes, sizeof form.bytes);
            at += form.size;
        }
        out = static_cast<std::size_t>(at - utf8.data());
    }
    utf8.resize(out);
    return utf8;
}

ByteString utf8_to_cp1251(const std::string& utf8)
{
    ByteString bytes;
    bytes.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        at += to_cp1251_converter().convert(utf8.data() + at, utf8.size() - at, bytes, 1);
        if (at >= utf8.size())
            break;
        // iconv stopped at a character Windows-1251 cannot hold, or at ill-formed UTF-8.
        const Utf8Sequence sequence =
            read_sequence(reinterpret_cast<const unsigned char*>(utf8.data()) + at,
                          utf8.size() - at);
        bytes += sequence.valid && sequence.code_point == 0x98 ? unassigned_byte : replacement;
        at += sequence.size;
    }
    return bytes;
}

} // namespace harvester

/*
 * Parses CSV text in one pass over a byte offset. Each field is read either quoted or bare. After
 * a field there must be a comma, which keeps the record open, or CR LF, which closes it and starts
 * the next. Anything else throws through malformed with the offset reached. Empty text gives no
 * records.
 */
#include "support/csv_reader.h"

#include <stdexcept>

namespace harvester::testing {

namespace {

[[noreturn]] void malformed(const char* what, std::size_t at)
{
    // The message names the rule broken and the offset, such as "CSV: an unclosed quote at byte
    // 12".
    throw std::runtime_error(std::string("CSV: ") + what + " at byte " + std::to_string(at));
}

} // namespace

std::vector<std::vector<std::string>> read_csv(const std::string& text)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::size_t at = 0;
    while (at < text.size()) {
        std::string field;
        // Inside quotes a doubled quote adds one quote and a lone quote ends the field. Commas, CR
        // and LF in between are kept as text.
        if (text[at] == '"') {
            for (++at;; ++at) {
                if (at >= text.size())
                    malformed("an unclosed quote", at);
                if (text[at] != '"') {
                    field += text[at];
                } else if (at + 1 < text.size() && text[at + 1] == '"') {
                    field += '"';
                    ++at;
                } else {
                    ++at;
                    break;
                }
            }
        } else {
            // A bare field stops at a comma or CR. Whether that CR is followed by LF is checked
            // below.
            while (at < text.size() && text[at] != ',' && text[at] != '\r') {
                if (text[at] == '"' || text[at] == '\n')
                    malformed("a quote or LF in a bare field", at);
                field += text[at++];
            }
        }
        record.push_back(std::move(field));
        if (at < text.size() && text[at] == ',') {
            ++at;
            continue;
        }
        // At the end of the text the compared piece is empty and fails this test, so a last line
        // "a" with no CR LF throws here.
        if (text.compare(at, 2, "\r\n") != 0)
            malformed("a field not followed by a comma or CR LF", at);
        at += 2;
        records.push_back(std::move(record));
        record.clear();
    }
    // Only a trailing comma reaches this point: "a," leaves the record {"a"} open. "a,\r\n"
    // instead reads an empty last field and gives {"a", ""}.
    if (!record.empty())
        malformed("a last line without CR LF", at);
    return records;
}

} // namespace harvester::testing

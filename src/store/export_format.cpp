#include "store/export_format.h"

#include "text/cp1251.h"

#include <cstdio>

namespace harvester {

namespace {

constexpr const char* csv_line_end = "\r\n";
constexpr const char* csv_quoted_when = ",\"\r\n";
constexpr const char* utf8_byte_order_mark = "\xEF\xBB\xBF";

// JSON's escapes: the quote, the backslash and the bytes below 20. A byte from 80 up goes as it
// is, in either encoding.
std::string json_string(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[7];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
                quoted += escape;
            } else {
                quoted += c;
            }
        }
    }
    return quoted + "\"";
}

} // namespace

RowFormat::RowFormat(ExportFormat format, ExportEncoding encoding, std::vector<std::string> columns)
    : format_(format), encoding_(encoding), columns_(std::move(columns))
{
}

// Every text the store writes is Windows-1251 turned into UTF-8 one byte to one character (the
// unassigned byte 98 included, as U+0098), so each goes back to the very bytes it came from, and
// UTF-8 holds any character: a row the program stored can always be written in either encoding.
// Only a character another program put into the table and the code page lacks becomes "?".
std::string RowFormat::encoded(const std::string& utf8) const
{
    return encoding_ == ExportEncoding::windows_1251 ? utf8_to_cp1251(utf8) : utf8;
}

std::string RowFormat::csv_field(const std::string& text) const
{
    if (text.find_first_of(csv_quoted_when) == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

std::string RowFormat::json_value(const ExportValue& value) const
{
    switch (value.kind) {
    case ExportValue::Kind::null:
        return "null";
    case ExportValue::Kind::number:
        return value.text;
    case ExportValue::Kind::text:
        return json_string(encoded(value.text));
    case ExportValue::Kind::bytes:
        break;
    }
    return json_string(value.text);
}

std::string RowFormat::head() const
{
    std::string line = encoding_ == ExportEncoding::utf8_bom ? utf8_byte_order_mark : "";
    if (format_ != ExportFormat::csv)
        return line;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        line += i == 0 ? "" : ",";
        line += csv_field(encoded(columns_[i]));
    }
    return line + csv_line_end;
}

std::string RowFormat::row(const std::vector<ExportValue>& values) const
{
    std::string line;
    if (format_ == ExportFormat::csv) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const ExportValue& value = values[i];
            line += i == 0 ? "" : ",";
            // No value and an empty text are both an empty field; a CSV reader knows no other.
            if (value.kind == ExportValue::Kind::text)
                line += csv_field(encoded(value.text));
            else
                line += csv_field(value.text);
        }
        return line + csv_line_end;
    }
    line = "{";
    for (std::size_t i = 0; i < values.size() && i < columns_.size(); ++i) {
        line += i == 0 ? "" : ",";
        line += json_string(encoded(columns_[i]));
        line += ":";
        line += json_value(values[i]);
    }
    return line + "}\n";
}

} // namespace harvester

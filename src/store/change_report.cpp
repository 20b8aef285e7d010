#include "store/change_report.h"

#include "text/cp1251.h"

#include <vector>

namespace harvester {

namespace {

// A value shown in a text line: at most this many characters.
constexpr std::size_t shown_characters = 60;

// A value on one line: its line breaks and tabs as spaces, cut to `shown_characters` with "..."
// where it was longer. One byte of Windows-1251 is one character, so the cut is a whole one.
ByteString shortened(const std::optional<ByteString>& value)
{
    if (!value)
        return "(none)";
    ByteString text;
    for (const char c : *value) {
        const bool space = c == '\r' || c == '\n' || c == '\t';
        if (space && (text.empty() || text.back() == ' '))
            continue;
        text += space ? ' ' : c;
    }
    if (text.size() > shown_characters)
        text = text.substr(0, shown_characters - 3) + "...";
    return text;
}

ExportValue text_value(const ByteString& cp1251)
{
    return {ExportValue::Kind::text, cp1251_to_utf8(cp1251)};
}

ExportValue value_or_null(const std::optional<ByteString>& value)
{
    return value ? text_value(*value) : ExportValue{};
}

ExportFormat export_format_of(ChangesFormat format)
{
    return format == ChangesFormat::json_lines ? ExportFormat::json_lines : ExportFormat::csv;
}

} // namespace

ChangeReport::ChangeReport(const ChangesRequest& request)
    : request_(request),
      rows_(export_format_of(request.format), request.encoding,
            {"number", "change", "column", "old", "new", "name", "address", "run", "at"})
{
}

std::string ChangeReport::head() const
{
    if (request_.format != ChangesFormat::text)
        return rows_.head();
    return request_.encoding == ExportEncoding::utf8_bom ? "\xEF\xBB\xBF" : "";
}

// "17 Product 1001: changed summary: summary of 1001 → summary of 1001, now cheaper"; in
// Windows-1251, which has no arrow, "->".
std::string ChangeReport::text_line(const ChangeLine& line) const
{
    const bool cp1251 = request_.encoding == ExportEncoding::windows_1251;
    const auto shown = [&](const std::optional<ByteString>& value) {
        const ByteString text = shortened(value);
        return cp1251 ? text : cp1251_to_utf8(text);
    };
    std::string text =
        std::to_string(line.number) + " " + shown(line.name) + ": " + name_of(line.change);
    if (line.change == ChangeKind::changed)
        text += " " + line.column + ": " + shown(line.old_value)
                + (cp1251 ? " -> " : " \xE2\x86\x92 ") + shown(line.new_value);
    return text + "\n";
}

std::string ChangeReport::line(const ChangeLine& line) const
{
    if (request_.format == ChangesFormat::text)
        return text_line(line);
    return rows_.row(
        {{ExportValue::Kind::number, std::to_string(line.number)},
         {ExportValue::Kind::text, name_of(line.change)},
         line.column.empty() ? ExportValue{} : ExportValue{ExportValue::Kind::text, line.column},
         value_or_null(line.old_value),
         value_or_null(line.new_value),
         text_value(line.name),
         line.address.empty() ? ExportValue{} : text_value(line.address),
         {ExportValue::Kind::number, std::to_string(line.run)},
         {ExportValue::Kind::text, line.at}});
}

} // namespace harvester

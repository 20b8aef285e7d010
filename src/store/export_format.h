#pragma once

#include <functional>
#include <string>
#include <vector>

namespace harvester {

enum class ExportFormat { csv, json_lines };
// UTF-8 as the table holds the texts, the same after a byte-order mark (for spreadsheets that
// take a file without one for their own code page), or the site's Windows-1251.
enum class ExportEncoding { utf8, utf8_bom, windows_1251 };

// Which rows of the product table go out: all of them, or those the journal says the last run
// or the last batch stored.
enum class ExportRows { all, last_run, last_batch };

struct ExportRequest {
    ExportFormat format = ExportFormat::csv;
    ExportEncoding encoding = ExportEncoding::utf8;
    ExportRows rows = ExportRows::all;
};

// Takes each piece of the output in turn; a failure it throws ends the export.
using ExportSink = std::function<void(const std::string&)>;

// One value of a table row as the file holds it.
struct ExportValue {
    enum class Kind { null, number, text, bytes };
    Kind kind = Kind::null;
    // A number as SQLite writes it, a text as stored (UTF-8), bytes as they are.
    std::string text;
};

// Lays out the rows of a table for other programs: CSV as RFC 4180 has it (fields quoted where
// they hold a comma, a quote, CR or LF; lines ended by CR LF) under a header line of the
// column names, or JSON Lines, one object per row keyed by those names.
class RowFormat {
public:
    RowFormat(ExportFormat format, ExportEncoding encoding, std::vector<std::string> columns);

    // What comes before the first row: the CSV header line; nothing for JSON Lines.
    std::string head() const;
    // One row, its values in the columns' order, with its line end.
    std::string row(const std::vector<ExportValue>& values) const;

private:
    std::string encoded(const std::string& utf8) const;
    std::string csv_field(const std::string& text) const;
    std::string json_value(const ExportValue& value) const;

    ExportFormat format_;
    ExportEncoding encoding_;
    std::vector<std::string> columns_;
};

} // namespace harvester

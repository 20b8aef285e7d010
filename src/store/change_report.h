#pragma once

#include "store/export_format.h"
#include "store/record_change.h"

#include <string>

namespace harvester {

// How --changes lays out the records' history: `text` for reading in a terminal or a mail, one
// line per history line with the values shortened to fit it; CSV and JSON Lines as the export
// has them, with whole values, under the fields number, change, column, old, new, name, address,
// run and at.
enum class ChangesFormat { text, csv, json_lines };

struct ChangesRequest {
    ChangesFormat format = ChangesFormat::text;
    ExportEncoding encoding = ExportEncoding::utf8;
    ChangeRange range;
};

class ChangeReport {
public:
    explicit ChangeReport(const ChangesRequest& request);

    // What comes before the first line: the CSV header line, or the byte-order mark.
    std::string head() const;
    // One history line, with its line end.
    std::string line(const ChangeLine& line) const;

private:
    std::string text_line(const ChangeLine& line) const;

    ChangesRequest request_;
    RowFormat rows_;
};

} // namespace harvester

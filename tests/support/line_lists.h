#pragma once

// Line lists spelled out in tests: a list made from lines written one by one, and a list's lines
// taken back for comparing.

#include "text/line_list.h"

#include <vector>

namespace harvester::testing {

using Lines = std::vector<ByteString>;

// A list of `lines`, in order.
LineList list_of(const Lines& lines);

// Every line of `list`, in order.
Lines lines_of(const LineList& list);

} // namespace harvester::testing

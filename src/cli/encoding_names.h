#pragma once

#include "store/export_format.h"

#include <optional>
#include <string>

namespace harvester {

// The export's encoding that `name` names, in any letter case: utf-8 (also utf8), utf-8-bom (a
// byte-order mark first; also utf8-bom and utf-8-sig) or windows-1251 (also windows1251 and
// cp1251); nothing for any other name.
std::optional<ExportEncoding> export_encoding_named(const std::string& name);

// What the usage error says --encoding takes.
extern const char* const export_encodings_taken;

} // namespace harvester

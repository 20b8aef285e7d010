#pragma once

#include "store/harvest_journal.h"

namespace harvester {

// Whether a stored record that did not come whole, or whose files are no longer as noted, may
// be rewritten with what fetching its row again brought (`fetched`, the entry it would get).
//
// The rule, file by file (the product page's copy, the picture): a file that came whole now
// never makes the record worse; one that did not is taken only where the stored one had not come
// whole either, and brings at least as many bytes as that one had. So a fetch that came whole
// always mends; a record whose texts came whole is never rewritten from a page the site no longer
// gives (404); and one as broken as before is rewritten with no fewer bytes. Otherwise the record
// stays as it was, still incomplete. A record noted whole whose files were cut or lost since
// counts as whole here: only a fetch that comes whole replaces its row.
bool mend_is_no_worse(const JournalRecord& stored, const JournalRow& fetched);

} // namespace harvester

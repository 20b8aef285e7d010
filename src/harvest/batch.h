#pragma once

#include "harvest/category_run.h"
#include "harvest/harvest_settings.h"
#include "harvest/run_host.h"
#include "store/record_store.h"
#include "text/byte_string.h"

#include <vector>

namespace harvester {

// Harvests the categories listed in the file `list_path`, one address per line, taken as bytes
// without any conversion: each line in turn goes into the address field and is run as a click
// on "Слить раздел" runs it (an empty line shows the empty-address message, and the batch goes
// on). After the last line the status line gets the finished look and "Залито N категорий",
// N counting every line. A failure, the list file's own included, ends the batch and leaves it.
// Its runs take `settings`. The file is read once: its bytes give the lines and the batch's
// identity in the journal.
RunEnd run_batch(BatchHost& host, RecordStore& store, const ByteString& list_path,
                 const HarvestSettings& settings);

// Harvests `addresses` one after another as a batch over a list of them would, with a journal
// entry of their own (the same addresses continue it), but without the batch's closing text:
// each run shows its own.
RunEnd run_address_batch(BatchHost& host, RecordStore& store,
                         const std::vector<ByteString>& addresses, const HarvestSettings& settings);

} // namespace harvester

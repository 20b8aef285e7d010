#pragma once

#include "harvest/category_run.h"
#include "harvest/harvest_settings.h"
#include "harvest/run_host.h"
#include "store/record_store.h"
#include "text/byte_string.h"

namespace harvester {

// Harvests the lines of the list file `list_path` shared with every harvester that runs the
// same list (the same bytes, wherever the list lies, and the same `batch_name`, empty for
// none) on the database of settings.database: each takes the next free
// line, harvests it into `store` and notes it done, until no line is left. A line whose
// earlier run did not end (its harvester died, or stopped) continues from the journal, as
// --resume does. A failure ends this harvester's batch and leaves it; its line goes back to the
// others. After the last line the status line gets the finished look and "Залито N категорий".
RunEnd run_shared_batch(BatchHost& host, RecordStore& store, const ByteString& list_path,
                        const HarvestSettings& settings, const ByteString& batch_name = {});

} // namespace harvester

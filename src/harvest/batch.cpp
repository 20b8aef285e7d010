#include "harvest/batch.h"

#include "text/line_list.h"

namespace harvester {

namespace {
const ByteString batch_done_prefix = "\xC7\xE0\xEB\xE8\xF2\xEE "; // "Залито "
const ByteString batch_done_suffix = " \xEA\xE0\xF2\xE5\xE3\xEE\xF0\xE8\xE9"; // " категорий"
} // namespace

RunEnd run_batch(BatchHost& host, ProductStore& store, const ByteString& list_path)
{
    LineList list;
    list.load_from_file(list_path);
    // The count is taken once, before the first run.
    const std::int32_t n = list.count();
    for (std::int32_t i = 0; i < n; ++i) {
        host.set_address_text(list.line(i));
        CategoryRun run(host, store);
        if (run.run() == RunEnd::program_ends)
            return RunEnd::program_ends;
    }
    host.set_finished_look();
    host.set_status_text(batch_done_prefix + int_text(list.count()) + batch_done_suffix);
    return RunEnd::returned;
}

} // namespace harvester

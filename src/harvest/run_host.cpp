/*
 * Builds the default status text for a row about to be fetched: a fixed heading, the category and
 * the name, joined by CRLF breaks.
 */
#include "harvest/run_host.h"

namespace harvester {

namespace {
const ByteString downloading_text = "\xD1\xEA\xE0\xF7\xE8\xE2\xE0\xE5\xEC:"; // "Скачиваем:"
const ByteString line_break = "\r\n";
} // namespace

void RunHost::show_row(const ByteString& category, const ByteString& name)
{
    set_status_text(downloading_text + line_break + category + line_break + name);
}

} // namespace harvester

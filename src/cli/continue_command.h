#pragma once

#include "cli/command_line.h"
#include "harvest/harvest_log.h"
#include "text/byte_string.h"

#include <cstdio>
#include <string>

namespace harvester {

// The command that continues the harvest of `command` after a stop or a failure, to be run
// anywhere: "harvester --resume", the options given that shape the harvest, the list file by its
// absolute path or the addresses, and "-C" with `folder`, the absolute working folder. Each word
// is quoted for a POSIX shell where it needs it. A connection string given with --database
// stands as URL: the program never shows one, it may carry a password.
std::string continue_command(const CommandLine& command, const std::string& folder);

// What is unfinished: "the batch /srv/catalogue/cats.txt, at http://www.zevaro.com/x.html",
// "the addresses given, at ...", or "the run of http://www.zevaro.com/x.html"; `at` is the
// address the harvest had come to.
std::string unfinished_text(const CommandLine& command, const ByteString& at);

// Says on `err`, and in the log, what a stop or a failure left unfinished and the command that
// continues it, run in the current working folder:
//
//     harvester: unfinished: the batch /srv/catalogue/cats.txt, at http://www.zevaro.com/x.html
//     harvester: to continue it: harvester --resume --batch /srv/catalogue/cats.txt -C
//     /srv/catalogue (on one line)
void tell_unfinished(const CommandLine& command, const ByteString& at, const HarvestLog& log,
                     std::FILE* err);

} // namespace harvester

#pragma once

#include <functional>

#include "harvest/harvest_settings.h"

class QApplication;

namespace harvester {

class TForm1;

// The program between start and end: creates Form1, lets `prepare` adjust it (the probes of
// the tests drive the window through it), shows it, runs the event loop, and releases the
// window with its store. Its runs take `settings`. Gives the process's exit code: 0 when the
// window is closed and when a stop request ends the program.
int run_program(QApplication& application, const HarvestSettings& settings = {},
                const std::function<void(TForm1&)>& prepare = {});

} // namespace harvester

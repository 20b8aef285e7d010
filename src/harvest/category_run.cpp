#include "harvest/category_run.h"

namespace harvester {

CategoryRun::CategoryRun(RunHost& host, ProductStore& store) : host_(host), store_(store) {}

// Placeholder until the category run lands.
RunEnd CategoryRun::run() { return RunEnd::returned; }

} // namespace harvester

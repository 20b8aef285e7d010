#pragma once

#include "store/working_folder.h"

namespace harvester {

// zevaro.mdb as a working folder holds it: made with the product table of the built-in schema.
const DatabaseFile& zevaro_database_file();

} // namespace harvester

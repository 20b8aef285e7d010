#pragma once

#include "support/http_server.h"

#include <filesystem>

namespace harvester::testing {

// The source tree. CTest names it in HARVESTER_SOURCE_DIR; a test binary started by hand falls
// back to the tree it was built from.
std::filesystem::path source_dir();

// sample/site of the source tree: the sample catalogue's files, named by the path and query of
// the address each answers.
std::filesystem::path sample_site_dir();

// Serves every file under sample/site at the proxy target "http://www.zevaro.com/<its relative
// path>", so that fetches through ProxyEnvironment harvest the catalogue from the built-in site
// root. Other targets get the server's 404.
void serve_sample_catalogue(HttpServer& server);

} // namespace harvester::testing

/*
 * Finds the source tree and its sample site folder, and loads a test HTTP server with the sample
 * catalogue. serve_sample_catalogue walks that folder recursively and reads each regular file
 * whole. It then serves the file at site_root followed by its path relative to the folder, with a
 * content type chosen from the file's extension.
 */
#include "support/sample_catalogue.h"

#include "harvest/site_root.h"
#include "support/temp_folder.h"

#include <cstdlib>
#include <stdexcept>

namespace harvester::testing {

std::filesystem::path source_dir()
{
    const char* named = std::getenv("HARVESTER_SOURCE_DIR");
    // An unset variable and an empty one both fall back to the build-time
    // HARVESTER_DEFAULT_SOURCE_DIR.
    return named != nullptr && *named != '\0' ? std::filesystem::path(named)
                                              : std::filesystem::path(HARVESTER_DEFAULT_SOURCE_DIR);
}

std::filesystem::path sample_site_dir()
{
    return source_dir() / "sample" / "site";
}

namespace {

std::string content_type(const std::filesystem::path& file)
{
    // The comparison is exact, so only a lower-case ".jpg" is a picture; every other file, ".JPG"
    // too, goes out as windows-1251 HTML.
    if (file.extension() == ".jpg")
        return "image/jpeg";
    return "text/html; charset=windows-1251";
}

} // namespace

void serve_sample_catalogue(HttpServer& server)
{
    const std::filesystem::path site = sample_site_dir();
    // A missing folder throws at once rather than leaving a server that answers nothing.
    if (!std::filesystem::is_directory(site))
        throw std::runtime_error("no sample catalogue at " + site.string());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(site)) {
        if (!entry.is_regular_file())
            continue;
        Reply reply;
        reply.body = read_file(entry.path());
        reply.headers = {{"Content-Type", content_type(entry.path())}};
        // generic_string gives '/' separators whatever the platform, so a file sub/page.html
        // answers at site_root + "sub/page.html".
        server.serve(site_root + entry.path().lexically_relative(site).generic_string(),
                     std::move(reply));
    }
}

} // namespace harvester::testing

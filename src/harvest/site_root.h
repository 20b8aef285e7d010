#pragma once

namespace harvester {

// The site's absolute root, ending in "/", put before relative product and picture paths.
inline constexpr const char* site_root = "http://www.zevaro.com/";
// The root without its final "/", put before a picture path that begins with ".".
inline constexpr const char* short_site_root = "http://www.zevaro.com";

} // namespace harvester

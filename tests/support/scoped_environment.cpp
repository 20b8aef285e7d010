/*
 * Saves each variable's first value before changing it and restores every saved variable in the
 * destructor.
 */
#include "support/scoped_environment.h"

#include <algorithm>
#include <cstdlib>

namespace harvester::testing {

ScopedEnvironment::~ScopedEnvironment()
{
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void ScopedEnvironment::set(const std::string& name, const std::string& value)
{
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnvironment::unset(const std::string& name)
{
    save(name);
    ::unsetenv(name.c_str());
}

void ScopedEnvironment::save(const std::string& name)
{
    // Only the first change of a name is saved: after set("A", "1") then set("A", "2"), the
    // destructor brings back A's value from before "1".
    const bool saved = std::any_of(saved_.begin(), saved_.end(),
                                   [&name](const auto& entry) { return entry.first == name; });
    if (saved)
        return;
    const char* value = std::getenv(name.c_str());
    // A variable that was absent is kept as nullopt, so the destructor unsets it rather than
    // setting it to an empty string.
    saved_.emplace_back(name, value == nullptr ? std::nullopt : std::optional<std::string>(value));
}

} // namespace harvester::testing

#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harvester::testing {

// Sets and unsets environment variables for the object's lifetime. Each variable gets back the
// value it had before the first change, or is unset again when it had none.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value);
    void unset(const std::string& name);

private:
    void save(const std::string& name);

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_; // nullopt: was unset
};

} // namespace harvester::testing

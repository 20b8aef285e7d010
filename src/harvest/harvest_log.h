#pragma once

#include <memory>
#include <string>

namespace harvester {

// The harvest log: lines of "<local time> <text>" appended to one file. A relative name is taken
// in the working folder at the time of each line. Copies write the same file and share whether
// its trouble was reported.
class HarvestLog {
public:
    static constexpr const char* default_file = "harvester.log";

    HarvestLog() : HarvestLog(default_file) {}
    // An empty name is the default file.
    explicit HarvestLog(std::string file);

    const std::string& file() const { return file_; }

    // Appends one line; text is UTF-8. A log that cannot be written never ends a harvest: the
    // first line that cannot be written is reported once on stderr.
    void write_line(const std::string& text) const;

private:
    std::string file_;
    std::shared_ptr<bool> trouble_reported_ = std::make_shared<bool>(false);
};

} // namespace harvester

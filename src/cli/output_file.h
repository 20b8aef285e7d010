#pragma once

#include <cstdio>
#include <string>

namespace harvester {

// "Cannot write "catalogue.csv". No space left on device"
[[noreturn]] void fail_writing(const std::string& name, int error);

// Writes `piece` whole to `stream`, named `name` in the failure.
void write_all(std::FILE* stream, const std::string& name, const std::string& piece);

// The output file of --export and --changes, written under a name of its own beside it and
// renamed over it at the end, so that a failed or interrupted output leaves an earlier file as
// it was.
class OutputFile {
public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return file_; }
    const std::string& path() const { return path_; }

    // Syncs the file and gives it its name.
    void finish();

private:
    std::string path_;
    std::string partial_;
    std::FILE* file_ = nullptr;
};

} // namespace harvester

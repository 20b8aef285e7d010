/*
 * Provides test helpers bound to object lifetime: a uniquely named temporary folder that goes with
 * all its contents, and a scoped change of working directory. It also gives whole-file read and
 * write functions that throw on failure.
 */
#include "support/temp_folder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace harvester::testing {

TempFolder::TempFolder()
{
    // mkdtemp overwrites the trailing XXXXXX in place, so the pattern lives in a mutable string
    // that then becomes the path.
    std::string pattern = (std::filesystem::temp_directory_path() / "harvester-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    // Every step here takes an error_code, so a failure on one entry never throws out of the
    // destructor; remove_all still removes what it can.
    std::error_code ignored;
    // Tests make files read-only; give write rights back so that everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    // The iterator does not visit the top folder itself, so its rights are added separately.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

WorkingDirectory::WorkingDirectory(const std::filesystem::path& folder)
    : previous_(std::filesystem::current_path())
{
    std::filesystem::current_path(folder);
}

WorkingDirectory::~WorkingDirectory()
{
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing when the old directory has gone.
    std::filesystem::current_path(previous_, ignored);
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // Binary mode and istreambuf_iterator keep every byte, NUL and CR included.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace harvester::testing

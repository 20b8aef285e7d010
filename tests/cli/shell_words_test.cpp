// The quoting of a word for a command the program tells the user to run: the shell itself reads
// each word back as it was.

#include "cli/shell_words.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace harvester;

namespace {

// What /bin/sh makes of `quoted` as the one argument of printf %s.
std::string as_the_shell_reads(const std::string& quoted)
{
    const std::string command = "printf %s " + quoted;
    std::FILE* shell = ::popen(command.c_str(), "r");
    EXPECT_NE(shell, nullptr);
    if (shell == nullptr)
        return {};
    std::string read;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;)
        read.append(buffer, n);
    EXPECT_EQ(::pclose(shell), 0) << command;
    return read;
}

} // namespace

TEST(ShellWords, TheShellReadsEachWordBackAsItWas)
{
    struct Case {
        const char* what;
        std::string word;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"a plain address", "http://www.zevaro.com/tools.html", "http://www.zevaro.com/tools.html"},
        {"a folder", "/srv/catalogue", "/srv/catalogue"},
        {"a query", "http://x/a.html?b=1&c=2", "'http://x/a.html?b=1&c=2'"},
        {"a space and a dollar", "my folder/$HOME", "'my folder/$HOME'"},
        {"a single quote", "it's", "'it'\\''s'"},
        {"Windows-1251 bytes", "\xEA\xE0\xF2.html", "'\xEA\xE0\xF2.html'"},
        {"a star", "*.html", "'*.html'"},
        {"nothing", "", "''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shell_word(c.word), c.quoted);
        EXPECT_EQ(as_the_shell_reads(shell_word(c.word)), c.word);
    }
}

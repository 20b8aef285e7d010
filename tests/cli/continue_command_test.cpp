// The command that continues a harvest after a stop or a failure, built from the options given.
#include "cli/continue_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace harvester;

TEST(ContinueCommandTest, TheOptionsGivenComeBackWithResumeTheListFileAndTheFolder)
{
    struct Case {
        const char* row;
        std::vector<std::string> arguments;
        std::string folder;
        std::string command;
    };
    // A relative list file is made absolute against the process's working folder, not the -C
    // folder.
    const std::string cwd = std::filesystem::current_path().string();
    // The command always starts with --resume and puts each value after its option as a separate
    // word (--max-pages=5 becomes --max-pages 5). The given folder replaces -C and goes after the
    // addresses, unless an address needs the -- separator. Sizes are written in K when 1024
    // divides them (2048 gives 2K) and in bytes otherwise (1536). Words the shell would split or
    // expand are single-quoted, with an inner quote written as '\''. A connection string is shown
    // only as URL.
    const std::vector<Case> cases = {
        {"a list file by its absolute path",
         {"--batch", "/srv/lists/cats.txt"},
         "/srv/catalogue",
         "harvester --resume --batch /srv/lists/cats.txt -C /srv/catalogue"},
        {"a list file named relative to the working folder",
         {"-C", "somewhere", "--batch", "cats.txt"},
         "/srv/catalogue",
         "harvester --resume --batch " + cwd + "/cats.txt -C /srv/catalogue"},
        {"one address and every option that shapes a harvest",
         {"-q",
          "--update",
          "--all-pages",
          "--max-pages=5",
          "--connections",
          "8",
          "--retries",
          "0",
          "--retry-wait",
          "0.05",
          "--connect-timeout",
          "2.5",
          "--timeout=0",
          "--max-time",
          "300",
          "--max-size",
          "10M",
          "--log",
          "my log.txt",
          "http://www.zevaro.com/tools.html"},
         "/srv/catalogue",
         "harvester --resume -q --update --all-pages --max-pages 5 --connections 8 --retries 0 "
         "--retry-wait 0.05 --connect-timeout 2.5 --timeout 0 --max-time 300 --max-size 10M --log "
         "'my log.txt' http://www.zevaro.com/tools.html -C /srv/catalogue"},
        {"sizes that no unit divides, and one that K does",
         {"--max-size", "1536", "http://www.zevaro.com/a.html"},
         "/w",
         "harvester --resume --max-size 1536 http://www.zevaro.com/a.html -C /w"},
        {"a size of kibibytes",
         {"--max-size", "2048", "http://www.zevaro.com/a.html"},
         "/w",
         "harvester --resume --max-size 2K http://www.zevaro.com/a.html -C /w"},
        {"addresses and a folder the shell would split or expand",
         {"http://www.zevaro.com/a.html?x=1&y=2", "http://www.zevaro.com/it's.html"},
         "/srv/my catalogue",
         "harvester --resume 'http://www.zevaro.com/a.html?x=1&y=2' "
         "'http://www.zevaro.com/it'\\''s.html' -C '/srv/my catalogue'"},
        {"a connection string, never shown",
         {"--database", "postgresql://harvest:secret@db/shop", "--batch", "/l/c.txt",
          "--share-batch"},
         "/w",
         "harvester --resume --database URL --batch /l/c.txt --share-batch -C /w"},
        {"an address that looks like an option",
         {"--", "-odd.html"},
         "/w",
         "harvester --resume -C /w -- -odd.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const ParsedCommandLine parsed = parse_command_line(c.arguments);
        ASSERT_FALSE(parsed.usage_error) << *parsed.usage_error;
        // The second argument of continue_command is the folder written after -C.
        EXPECT_EQ(continue_command(parsed.command, c.folder), c.command);
    }
}

TEST(ContinueCommandTest, TheUnfinishedHarvestIsNamedByItsListFileOrItsAddresses)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string text;
    };
    // A batch is named by its list file and several addresses as a group, both followed by the
    // address reached. A single address is named alone, as the run of that address.
    const std::vector<Case> cases = {
        {{"--batch", "/l/cats.txt"}, "the batch /l/cats.txt, at http://www.zevaro.com/b.html"},
        {{"http://www.zevaro.com/a.html", "http://www.zevaro.com/b.html"},
         "the addresses given, at http://www.zevaro.com/b.html"},
        {{"http://www.zevaro.com/b.html"}, "the run of http://www.zevaro.com/b.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The second argument is the address the unfinished harvest had reached.
        EXPECT_EQ(unfinished_text(parse_command_line(c.arguments).command,
                                  "http://www.zevaro.com/b.html"),
                  c.text);
    }
}

/*
 * Gives each word as one word for a POSIX shell command line. A word made only of letters, digits
 * and a fixed set of punctuation stays as it is. Any other word goes in single quotes.
 */
#include "cli/shell_words.h"

#include <algorithm>
#include <cstring>

namespace harvester {

namespace {

// A byte that no POSIX shell treats as special. The check against NUL is needed because strchr
// would otherwise match the string's own terminator.
bool plain(char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z')
           || (byte >= '0' && byte <= '9')
           || (byte != '\0' && std::strchr("_@%+=:,./-", byte) != nullptr);
}

} // namespace

std::string shell_word(const std::string& word)
{
    // An empty word must be quoted too, as '', because all_of is true for an empty range.
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain))
        return word;
    std::string quoted = "'";
    for (const char byte : word) {
        // A quote closes the quoting, adds an escaped quote, then reopens it: "it's" becomes
        // 'it'\''s'.
        if (byte == '\'')
            quoted += "'\\''";
        else
            quoted += byte;
    }
    return quoted + "'";
}

} // namespace harvester

#include "store/postgres/pg_secret_scrub.h"

#include <libpq-fe.h>

#include <cstring>

namespace harvester {

namespace {

constexpr const char* hidden = "...";

// libpq takes a string as a list of options when it holds "=" or starts as an address;
// otherwise the whole string is the database's name.
bool holds_options(const std::string& text)
{
    return text.find('=') != std::string::npos || text.starts_with("postgresql://")
           || text.starts_with("postgres://");
}

void replace_all(std::string& text, const std::string& part, const std::string& by)
{
    if (part.empty())
        return;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + by.size()))
        text.replace(at, part.size(), by);
}

// libpq quotes the part it could not read, and that part may hold a quote itself: everything
// from the first quote to the last goes.
std::string without_quoted(std::string message)
{
    const std::size_t first = message.find('"');
    const std::size_t last = message.rfind('"');
    if (first == std::string::npos)
        return message;
    message.replace(first, last - first + 1, std::string("\"") + hidden + "\"");
    return message;
}

// The options shown as they are: where the database lies, and which one.
bool shown(const char* keyword)
{
    for (const char* name : {"host", "hostaddr", "dbname"})
        if (std::strcmp(keyword, name) == 0)
            return true;
    return false;
}

} // namespace

SecretScrub::SecretScrub(const std::string& connection_string)
{
    if (!holds_options(connection_string))
        return;
    whole_ = connection_string;
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection_string.c_str(), &error);
    if (options == nullptr) {
        std::string message = error != nullptr ? error : "out of memory";
        PQfreemem(error);
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        parse_failure_ =
            "The database connection string does not parse: " + (*this)(without_quoted(message));
        return;
    }
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val == nullptr || *option->val == '\0' || shown(option->keyword))
            continue;
        if (std::strcmp(option->keyword, "password") == 0)
            secret_.emplace_back(option->val);
        else
            quoted_.emplace_back(option->val);
    }
    PQconninfoFree(options);
}

std::string SecretScrub::operator()(std::string message) const
{
    replace_all(message, whole_, hidden);
    for (const std::string& value : secret_)
        replace_all(message, value, hidden);
    for (const std::string& value : quoted_)
        replace_all(message, "\"" + value + "\"", std::string("\"") + hidden + "\"");
    return message;
}

} // namespace harvester

#include "store/postgres/pg_handles.h"

#include "text/failure.h"

namespace harvester {

namespace {

// The type oids of the parameters, fixed in PostgreSQL's catalogue.
constexpr Oid bytea_oid = 17;
constexpr Oid int8_oid = 20;
constexpr Oid int4_oid = 23;
constexpr Oid text_oid = 25;

constexpr int text_format = 0;
constexpr int binary_format = 1;

// A connection let go after it broke has no message of its own left.
constexpr const char* no_connection = "No connection to the database";

void ignore_notice(void*, const char*) {}

// libpq's message on one line: its continuation lines, which start with a tab, are joined with
// a blank, and the final line end goes.
std::string one_line(const char* message)
{
    std::string text;
    for (const char* at = message != nullptr ? message : ""; *at != '\0'; ++at) {
        if (*at != '\n') {
            text += *at;
            continue;
        }
        while (at[1] == '\t')
            ++at;
        text += ' ';
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

} // namespace

PgParameter PgParameter::text(std::string utf8)
{
    return {text_oid, std::move(utf8), true};
}

PgParameter PgParameter::null_text()
{
    return {text_oid, std::nullopt, true};
}

PgParameter PgParameter::integer(std::int32_t value)
{
    return {int4_oid, std::to_string(value), false};
}

PgParameter PgParameter::big_integer(std::int64_t value)
{
    return {int8_oid, std::to_string(value), false};
}

PgParameter PgParameter::bytes(std::string bytes)
{
    return {bytea_oid, std::move(bytes), true};
}

PgParameter PgParameter::null_bytes()
{
    return {bytea_oid, std::nullopt, true};
}

void PgConnection::open(const std::string& connection_string)
{
    close();
    scrub_ = SecretScrub(connection_string);
    // libpq's own words on a string it cannot read quote the part that stopped it.
    if (!scrub_.parse_failure().empty())
        throw Failure(scrub_.parse_failure());
    // The address is expanded in place of dbname; the keywords after it override what it says.
    const char* const keywords[] = {"dbname", "client_encoding", "fallback_application_name",
                                    nullptr};
    const char* const values[] = {connection_string.c_str(), "UTF8", "harvester", nullptr};
    PgConnectionHandle connection(PQconnectdbParams(keywords, values, 1));
    if (connection == nullptr)
        throw Failure("out of memory");
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw Failure(scrub_(one_line(PQerrorMessage(connection.get()))));
    PQsetNoticeProcessor(connection.get(), ignore_notice, nullptr);
    connection_ = std::move(connection);
}

bool PgConnection::is_open() const
{
    return connection_ != nullptr && PQstatus(connection_.get()) == CONNECTION_OK;
}

PgResult PgConnection::exec(const std::string& sql, const std::vector<PgParameter>& parameters)
{
    if (connection_ == nullptr)
        throw Failure(no_connection);
    std::vector<Oid> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const PgParameter& parameter : parameters) {
        types.push_back(parameter.type);
        values.push_back(parameter.value ? parameter.value->data() : nullptr);
        lengths.push_back(parameter.value ? static_cast<int>(parameter.value->size()) : 0);
        formats.push_back(parameter.binary ? binary_format : text_format);
    }
    PgResult result(PQexecParams(connection_.get(), sql.c_str(),
                                 static_cast<int>(parameters.size()), types.data(), values.data(),
                                 lengths.data(), formats.data(), text_format));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result.get());
    return result;
}

void PgConnection::exec_script(const std::string& sql)
{
    if (connection_ == nullptr)
        throw Failure(no_connection);
    // PQexec gives the result of the last statement; a failure stops at the failing one.
    const PgResult result(PQexec(connection_.get(), sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY)
        fail(result.get());
}

std::string PgConnection::identifier(const std::string& name) const
{
    char* quoted = PQescapeIdentifier(connection_.get(), name.data(), name.size());
    if (quoted == nullptr)
        fail();
    std::string text = quoted;
    PQfreemem(quoted);
    return text;
}

void PgConnection::fail(const PGresult* result) const
{
    // The server's own words where it gave them; libpq's (a broken connection, no memory)
    // otherwise.
    if (result != nullptr) {
        const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
        if (primary != nullptr && *primary != '\0')
            throw Failure(scrub_(one_line(primary)));
        const char* message = PQresultErrorMessage(result);
        if (message != nullptr && *message != '\0')
            throw Failure(scrub_(one_line(message)));
    }
    const std::string message = scrub_(one_line(PQerrorMessage(connection_.get())));
    throw Failure(message.empty() ? no_connection : message);
}

void require_utf8_database(const PgConnection& db)
{
    const char* encoding = PQparameterStatus(db.get(), "server_encoding");
    const std::string name = encoding != nullptr ? encoding : "";
    if (name != "UTF8")
        throw Failure("The database's encoding is " + name
                      + ", not UTF8: it cannot keep every text as it is");
}

std::string value_text(const PGresult* result, int row, int column)
{
    return std::string(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column)));
}

bool value_is_null(const PGresult* result, int row, int column)
{
    return PQgetisnull(result, row, column) == 1;
}

std::string value_bytes(const PGresult* result, int row, int column)
{
    if (value_is_null(result, row, column))
        return {};
    // The server writes bytea as text (hex, or escapes under bytea_output = escape); libpq
    // reads either.
    std::size_t size = 0;
    unsigned char* bytes =
        PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(result, row, column)),
                        &size);
    if (bytes == nullptr)
        throw Failure("out of memory");
    std::string value(reinterpret_cast<const char*>(bytes), size);
    PQfreemem(bytes);
    return value;
}

} // namespace harvester

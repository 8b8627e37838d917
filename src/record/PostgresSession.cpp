#include "record/PostgresSession.h"

#include <poll.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace record {

namespace {


// libpq's messages span lines ("ERROR: ...", "DETAIL: ..."): one line for stderr.
std::string Trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) text.replace(at, 1, "; ");
    return text;
}

// Does the connection string (or the environment) choose a connect timeout already?
bool NamesConnectTimeout(const std::string& connection) {
    if (const char* fromEnvironment = std::getenv("PGCONNECT_TIMEOUT");
        fromEnvironment && *fromEnvironment) {
        return true;
    }
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), nullptr);
    if (!options) return false;
    bool named = false;
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (std::string(option->keyword) == "connect_timeout" && option->val && *option->val)
            named = true;
    }
    PQconninfoFree(options);
    return named;
}

// ":name" -> "$n::type", numbering each name once, so one statement text serves both stores.
std::string Positional(const char* sql, const std::vector<SqlParam>& params,
                       std::vector<const SqlParam*>& order) {
    std::string out;
    for (const char* at = sql; *at;) {
        if (*at == ':' && at[1] != ':' && (at == sql || at[-1] != ':') &&
            (std::isalpha(static_cast<unsigned char>(at[1])) || at[1] == '_')) {
            const char* end = at + 1;
            while (std::isalnum(static_cast<unsigned char>(*end)) || *end == '_') ++end;
            const std::string name(at + 1, end);
            const SqlParam* param = nullptr;
            for (const SqlParam& candidate : params) {
                if (name == candidate.name) param = &candidate;
            }
            if (param) {
                size_t number = 0;
                while (number < order.size() && order[number] != param) ++number;
                if (number == order.size()) order.push_back(param);
                out +=
                    "$" + std::to_string(number + 1) + (param->integerType ? "::bigint" : "::text");
                at = end;
                continue;
            }
        }
        out.push_back(*at++);
    }
    return out;
}

}  // namespace

std::string RedactSecrets(std::string text) {
    // keyword form: password = value, value bare or in single quotes
    for (size_t at = 0; (at = text.find("password", at)) != std::string::npos;) {
        size_t cursor = at + 8;
        while (cursor < text.size() && text[cursor] == ' ') ++cursor;
        if (cursor >= text.size() || text[cursor] != '=') {
            at = cursor;
            continue;
        }
        ++cursor;
        while (cursor < text.size() && text[cursor] == ' ') ++cursor;
        size_t end = cursor;
        if (end < text.size() && text[end] == '\'') {
            for (++end; end < text.size() && text[end] != '\''; ++end) {
                if (text[end] == '\\') ++end;
            }
            if (end < text.size()) ++end;
        } else {
            while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
                   text[end] != '"' && text[end] != '&') {
                ++end;
            }
        }
        end = std::min(end, text.size());
        text.replace(cursor, end - cursor, "***");
        at = cursor + 3;
    }
    // URI form: scheme://user:secret@host
    for (size_t at = 0; (at = text.find("://", at)) != std::string::npos;) {
        const size_t authority = at + 3;
        const size_t stop = text.find_first_of("/?\"' \n", authority);
        const size_t atSign = text.rfind('@', stop == std::string::npos ? text.size() : stop);
        if (atSign != std::string::npos && atSign > authority) {
            const size_t colon = text.find(':', authority);
            if (colon != std::string::npos && colon < atSign) {
                text.replace(colon + 1, atSign - colon - 1, "***");
            }
        }
        at = authority;
    }
    return text;
}

std::string DescribePostgresTarget(const std::string& connection) {
    std::string description = "PostgreSQL";
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), nullptr);
    PQconninfoOption* defaults = PQconndefaults();
    for (const char* keyword : {"host", "hostaddr", "port", "dbname", "user"}) {
        const char* value = nullptr;
        for (PQconninfoOption* option = options; option && option->keyword; ++option) {
            if (std::string(option->keyword) == keyword && option->val && *option->val)
                value = option->val;
        }
        for (PQconninfoOption* option = defaults; !value && option && option->keyword; ++option) {
            if (std::string(option->keyword) == keyword && option->val && *option->val)
                value = option->val;
        }
        if (value) description += std::string(" ") + keyword + "=" + value;
    }
    if (options) PQconninfoFree(options);
    if (defaults) PQconninfoFree(defaults);
    if (!options && !connection.empty()) description += " (connection string not readable)";
    return RedactSecrets(description);
}

std::unique_ptr<PostgresSession> PostgresSession::Connect(const std::string& connection,
                                                          std::string& error) {
    // A server that does not answer must fail the slot within seconds, not hang it.
    std::vector<const char*> keywords = {"fallback_application_name"};
    std::vector<const char*> values = {"mptool"};
    if (!NamesConnectTimeout(connection)) {
        keywords.push_back("connect_timeout");
        static const std::string seconds = std::to_string(ConnectTimeoutSeconds);
        values.push_back(seconds.c_str());
    }
    if (!connection.empty()) {
        keywords.push_back("dbname");  // expanded: the whole connection string
        values.push_back(connection.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* connected = PQconnectdbParams(keywords.data(), values.data(), 1);
    std::unique_ptr<PostgresSession> session(new PostgresSession(connected));
    if (!connected) {
        error = "cannot connect: out of memory";
        return nullptr;
    }
    if (PQstatus(connected) != CONNECTION_OK) {
        error = "cannot connect: " + RedactSecrets(Trimmed(PQerrorMessage(connected)));
        return nullptr;
    }
    // Notices (a table that already exists) are not the operator's business.
    PQsetNoticeProcessor(
        connected, [](void*, const char*) {}, nullptr);
    return session;
}

// Waits until the whole answer is in, polling the socket against the statement's deadline:
// libpq's own waits have no time limit, and a frozen server keeps the TCP connection open.
bool PostgresSession::Await(std::string& error) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(StatementTimeoutMs);
    while (PQisBusy(m_connection)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd socket = {PQsocket(m_connection), POLLIN, 0};
        const int ready = left > 0 ? poll(&socket, 1, static_cast<int>(left)) : 0;
        if (ready == 0) {
            m_abandoned = true;
            error = "the server did not answer within " +
                    std::to_string(StatementTimeoutMs / 1000) + " s";
            return false;
        }
        if ((ready < 0 && errno != EINTR) || (ready > 0 && !PQconsumeInput(m_connection))) {
            m_abandoned = true;
            error = RedactSecrets(Trimmed(PQerrorMessage(m_connection)));
            if (error.empty()) error = "the connection to the server broke";
            return false;
        }
    }
    return true;
}

PostgresSession::~PostgresSession() {
    if (m_connection) PQfinish(m_connection);
}

bool PostgresSession::Run(const char* sql, const std::vector<SqlParam>& params,
                          std::vector<SqlRow>* rows, int64_t* changed, std::string& error) {
    std::vector<const SqlParam*> order;
    const std::string statement = Positional(sql, params, order);
    std::vector<std::string> texts;
    texts.reserve(order.size());
    std::vector<const char*> values;
    for (const SqlParam* param : order) {
        if (param->value.IsNull()) {
            values.push_back(nullptr);
            continue;
        }
        texts.push_back(param->value.kind == SqlValue::Integer ? std::to_string(param->value.number)
                                                               : param->value.text);
        values.push_back(texts.back().c_str());
    }
    if (m_abandoned) {
        error = "the connection was given up";
        return false;
    }
    if (!PQsendQueryParams(m_connection, statement.c_str(), static_cast<int>(values.size()),
                           nullptr, values.data(), nullptr, nullptr, 0)) {
        error = RedactSecrets(Trimmed(PQerrorMessage(m_connection)));
        if (error.empty()) error = "the server did not take the statement";
        return false;
    }
    if (!Await(error)) return false;
    // One statement gives one result; a second would be a protocol surprise, kept out of rows.
    PGresult* result = PQgetResult(m_connection);
    for (PGresult* extra = result ? PQgetResult(m_connection) : nullptr; extra;
         extra = PQgetResult(m_connection)) {
        PQclear(extra);
    }
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        const char* reason = result ? PQresultErrorMessage(result) : PQerrorMessage(m_connection);
        error = RedactSecrets(Trimmed(reason && *reason ? reason : PQerrorMessage(m_connection)));
        if (error.empty()) error = "the server did not answer";
        PQclear(result);
        return false;
    }
    if (rows) {
        const int count = PQntuples(result);
        const int columns = PQnfields(result);
        for (int index = 0; index < count; ++index) {
            SqlRow row;
            for (int column = 0; column < columns; ++column) {
                if (PQgetisnull(result, index, column)) {
                    row.push_back(SqlValue::NullInt());
                    continue;
                }
                const char* text = PQgetvalue(result, index, column);
                const Oid type = PQftype(result, column);
                if (type == 20 || type == 21 || type == 23) {  // int8, int2, int4
                    row.push_back(SqlValue::Int(std::strtoll(text, nullptr, 10)));
                } else {
                    row.push_back(SqlValue::Str(text));
                }
            }
            rows->push_back(std::move(row));
        }
    }
    if (changed) {
        const char* tuples = PQcmdTuples(result);
        *changed = tuples && *tuples ? std::strtoll(tuples, nullptr, 10) : 0;
    }
    PQclear(result);
    return true;
}

}  // namespace record

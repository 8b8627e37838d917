// A connection to the line's PostgreSQL server. The connection string comes from config.ini
// or, when empty, from libpq's own environment (PGHOST, PGPORT, PGDATABASE, PGUSER,
// PGPASSFILE / ~/.pgpass); the password is never printed, logged or written anywhere.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>

#include "record/SqlSession.h"

namespace record {

// How long a station waits for the server: a server that accepts and then hangs (frozen,
// swapping, a half-open network path) must never hold a caller longer than this.
constexpr int ConnectTimeoutSeconds = 5;
constexpr int StatementTimeoutMs = 10000;

class PostgresSession : public SqlSession {
public:
    // Gives up after ConnectTimeoutSeconds unless the connection string or PGCONNECT_TIMEOUT
    // chooses another connect timeout.
    static std::unique_ptr<PostgresSession> Connect(const std::string& connection,
                                                    std::string& error);
    ~PostgresSession() override;
    PostgresSession(const PostgresSession&) = delete;
    PostgresSession& operator=(const PostgresSession&) = delete;

    // Waits at most StatementTimeoutMs for the answer; past it the connection is given up
    // (Healthy() turns false), since a late answer could no longer be told from the next one.
    bool Run(const char* sql, const std::vector<SqlParam>& params, std::vector<SqlRow>* rows,
             int64_t* changed, std::string& error) override;
    const char* BeginWriteSql() const override { return ""; }
    const char* IdColumnSql() const override { return "BIGSERIAL PRIMARY KEY"; }
    bool Healthy() const override { return !m_abandoned && PQstatus(m_connection) == CONNECTION_OK; }

private:
    explicit PostgresSession(PGconn* connection) : m_connection(connection) {}
    bool Await(std::string& error);
    PGconn* m_connection;
    bool m_abandoned = false;
};

// Where a connection string points, for messages: host, port, database and user, never the
// password ("PostgreSQL host=db1 port=5432 dbname=line user=station").
std::string DescribePostgresTarget(const std::string& connection);

// The text with every password a connection string or URI could carry masked: libpq quotes
// pieces of a malformed connection string in its complaints.
std::string RedactSecrets(std::string text);

}  // namespace record

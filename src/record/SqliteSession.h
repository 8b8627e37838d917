// A connection to the station's own SQLite file.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "record/SqlSession.h"

namespace record {

class SqliteSession : public SqlSession {
public:
    // Opens (creating when missing) the file in WAL mode with synchronous=FULL: every commit
    // reaches the disk before BeginJob returns, so a power cut right after a number went to a
    // mouse can never take the row back (synchronous=NORMAL with WAL survives a killed process
    // but may lose the newest commits to a power cut).
    // busyTimeoutMs: how long a statement waits for another process holding the file. The
    // connections of this process take their write transactions in turn and never wait so.
    static std::unique_ptr<SqliteSession> Open(const std::filesystem::path& file,
                                               std::string& error, int busyTimeoutMs = 10000);
    // Opens an existing file for reading only: nothing is created or changed, and a record in
    // a folder the reader may not write (whose write-ahead log files it cannot make) is still
    // read as it stands.
    static std::unique_ptr<SqliteSession> OpenForReading(const std::filesystem::path& file,
                                                         std::string& error);
    ~SqliteSession() override;
    SqliteSession(const SqliteSession&) = delete;
    SqliteSession& operator=(const SqliteSession&) = delete;

    bool Run(const char* sql, const std::vector<SqlParam>& params, std::vector<SqlRow>* rows,
             int64_t* changed, std::string& error) override;
    const char* BeginWriteSql() const override { return "BEGIN IMMEDIATE"; }
    const char* IdColumnSql() const override { return "INTEGER PRIMARY KEY"; }
    bool Healthy() const override { return m_healthy; }
    bool ReadsOnly() const override { return m_readsOnly; }

private:
    class WriteTurns;

    SqliteSession(sqlite3* database, std::string name)
        : m_database(database), m_name(std::move(name)) {}
    std::string Failure(const char* what) const;
    bool RunStatement(const char* sql, const std::vector<SqlParam>& params,
                      std::vector<SqlRow>* rows, int64_t* changed, std::string& error);

    sqlite3* m_database;
    std::string m_name;  // the file, for messages
    std::map<std::string, sqlite3_stmt*> m_statements;
    bool m_healthy = true;
    bool m_readsOnly = false;
    // The process's turns at writing this file (none for a reader), and whether this
    // session's open write transaction holds one.
    std::shared_ptr<WriteTurns> m_writeTurns;
    bool m_holdsTurn = false;
};

}  // namespace record

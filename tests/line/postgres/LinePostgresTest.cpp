// The line page on the line's PostgreSQL server (run through tests/record/with-postgres.sh):
// the seeded record copied there gives every figure exactly as the SQLite record does (whose
// figures the browser tests check against SQL of their own), read through the read-only role
// the documentation describes, which cannot write.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "LineSeed.h"
#include "line/LineData.h"
#include "record/PostgresSession.h"
#include "record/RecordStatements.h"
#include "support/TempDir.h"

namespace {

using record::SqlParam;
using record::SqlValue;

void Exec(record::SqlSession& session, const std::string& sql,
         const std::vector<SqlParam>& params = {}) {
    std::string error;
    ASSERT_TRUE(session.Run(sql.c_str(), params, nullptr, nullptr, error)) << error << "\n" << sql;
}

// Every row of a table, copied as it stands (integers stay integers, NULL stays NULL).
void Copy(sqlite3* from, record::SqlSession& to, const std::string& table,
          const std::vector<std::string>& columns) {
    std::string list, marks;
    for (size_t i = 0; i < columns.size(); ++i) {
        list += (i ? ", " : "") + columns[i];
        marks += (i ? ", :" : ":") + columns[i];
    }
    const std::string insert = "INSERT INTO " + table + " (" + list + ") VALUES (" + marks + ")";
    sqlite3_stmt* read = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(from, ("SELECT " + list + " FROM " + table).c_str(), -1, &read,
                                 nullptr),
              SQLITE_OK);
    Exec(to, "BEGIN");
    while (sqlite3_step(read) == SQLITE_ROW) {
        std::vector<SqlParam> params;
        for (size_t c = 0; c < columns.size(); ++c) {
            const int type = sqlite3_column_type(read, static_cast<int>(c));
            const bool integer = type == SQLITE_INTEGER ||
                                 (type == SQLITE_NULL && columns[c].find("ms") != std::string::npos) ||
                                 columns[c] == "serial_number" || columns[c] == "serial16" ||
                                 columns[c] == "ledger_cycle";
            SqlValue value = type == SQLITE_NULL ? SqlValue::NullInt()
                             : integer ? SqlValue::Int(sqlite3_column_int64(read, static_cast<int>(c)))
                                       : SqlValue::Str(reinterpret_cast<const char*>(
                                             sqlite3_column_text(read, static_cast<int>(c))));
            params.push_back({columns[c].c_str(), value, integer});
        }
        Exec(to, insert, params);
    }
    Exec(to, "COMMIT");
    sqlite3_finalize(read);
}

TEST(LinePostgres, FiguresEqualTheSqliteRecordsThroughAReadOnlyRole) {
    TempDir dir;
    const auto file = dir / "records.db";
    seed::WriteRecord(file, true);

    std::string error;
    auto admin = record::PostgresSession::Connect("", error);
    ASSERT_TRUE(admin) << error;
    for (const char* const* statement = record::SchemaSql; *statement; ++statement) {
        std::string sql = *statement;
        const size_t at = sql.find("@ID@");
        if (at != std::string::npos) sql.replace(at, 4, "BIGSERIAL PRIMARY KEY");
        Exec(*admin, sql);
    }
    Exec(*admin, "ALTER TABLE production_job ADD COLUMN IF NOT EXISTS fail_detail TEXT");
    sqlite3* source = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &source, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    Copy(source, *admin, "production_job",
         {"id", "scope", "station", "slot", "port_path", "loader_version", "stage",
          "started_at_ms", "ended_at_ms", "result", "fail_step", "serial_number", "serial16",
          "ledger_cycle", "firmware_crc32", "firmware_length", "tool_version", "fail_detail"});
    Copy(source, *admin, "station_panel",
         {"station", "slot", "colour", "line1", "line2", "updated_at_ms"});
    Copy(source, *admin, "station_status",
         {"station", "total", "succeeded", "failed", "language", "heard_at_ms"});
    sqlite3_close(source);

    // The role of the documentation: reads, and nothing more.
    Exec(*admin, "DROP ROLE IF EXISTS line_page");
    Exec(*admin, "CREATE ROLE line_page LOGIN PASSWORD 'page-password-for-the-test'");
    Exec(*admin, "GRANT USAGE ON SCHEMA public TO line_page");
    Exec(*admin, "GRANT SELECT ON production_job, station_panel, station_status TO line_page");
    Exec(*admin, "ALTER ROLE line_page SET default_transaction_read_only = on");
    const std::string connection = "user=line_page password=page-password-for-the-test";

    line::LineSettings sqliteSettings;
    sqliteSettings.sqliteFile = file;
    line::LineSettings postgresSettings;
    postgresSettings.store = line::Store::Postgres;
    postgresSettings.connection = connection;
    auto lite = line::LineData::Open(sqliteSettings);
    auto server = line::LineData::Open(postgresSettings);

    using Call = std::function<bool(line::LineData&, std::string&, std::string&)>;
    const std::pair<const char*, Call> calls[] = {
        {"stations", [](auto& d, auto& j, auto& e) { return d.Stations(seed::NowMs, j, e); }},
        {"yield", [](auto& d, auto& j, auto& e) { return d.Yield(seed::DayStartMs, seed::DayEndMs, j, e); }},
        {"failures", [](auto& d, auto& j, auto& e) { return d.Failures(seed::DayStartMs, seed::DayEndMs, j, e); }},
        {"unit", [](auto& d, auto& j, auto& e) { return d.UnitJobs(seed::KnownUnit, j, e); }},
        {"cycles", [](auto& d, auto& j, auto& e) { return d.Cycles(j, e); }},
        {"unfinished", [](auto& d, auto& j, auto& e) { return d.Unfinished(seed::NowMs, j, e); }},
    };
    for (const auto& [name, call] : calls) {
        std::string fromSqlite, fromPostgres;
        ASSERT_TRUE(call(*lite, fromSqlite, error)) << name << ": " << error;
        ASSERT_TRUE(call(*server, fromPostgres, error)) << name << ": " << error;
        EXPECT_EQ(fromPostgres, fromSqlite) << name;
        EXPECT_GT(fromSqlite.size(), 60u) << name << ": " << fromSqlite;
    }

    auto page = record::PostgresSession::Connect(connection, error);
    ASSERT_TRUE(page) << error;
    EXPECT_FALSE(page->Run("UPDATE station_status SET total = 0", {}, nullptr, nullptr, error));
    EXPECT_FALSE(page->Run("SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", {}, nullptr,
                           nullptr, error) &&
                 page->Run("DELETE FROM production_job", {}, nullptr, nullptr, error));
    EXPECT_NE(error.find("permission denied"), std::string::npos) << error;
}

}  // namespace

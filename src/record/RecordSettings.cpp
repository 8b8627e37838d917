/*
 * Turns the [Record] section of a station's config file into RecordSettings and builds the record
 * those settings name. That is a SqlRecord whose session factory connects to PostgreSQL or opens
 * the SQLite file only when a call needs a session, a read-only variant for reports, or a record
 * that fails every call. The factories capture copies of the connection data, so a returned record
 * does not depend on the settings object staying alive. ExposedPasswordWarning checks the
 * connection string and the config file's permission bits independently of reading the settings.
 */
#include "record/RecordSettings.h"

#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/profile/PrivateProfile.h"
#include "platform/text/Text.h"
#include "record/PostgresSession.h"
#include "record/SqlRecord.h"
#include "record/SqliteSession.h"

namespace record {

namespace {

// The buffer size, in characters, passed to the profile reader for one value.
constexpr size_t ValueChars = 4096;

std::string Read(const std::filesystem::path& file, std::u16string_view key) {
    // An absent key reads as the empty default, which the callers treat as unset.
    return text::ToUtf8(profile::GetPrivateProfileString(u"Record", key, u"", ValueChars, file));
}

std::string Lower(std::string text) {
    // Each byte is passed as unsigned char, so bytes above 0x7F never reach tolower as negative
    // values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Stands in when settings cannot be used: each job call fails with the stored reason, and Describe
// reports "no record".
class FailingRecord : public IProductionRecord {
public:
    explicit FailingRecord(std::string reason) : m_reason(std::move(reason)) {}
    bool BeginJob(const JobStart&, JobGrant&, std::string& error) override { return Fail(error); }
    bool FinishJob(int64_t, JobResult, std::string_view, int64_t, std::string& error,
                   std::string_view = {}) override {
        return Fail(error);
    }
    bool ListJobs(const JobFilter&, std::vector<JobRow>&, std::string& error) override {
        return Fail(error);
    }
    std::string Describe() const override { return "no record"; }

private:
    bool Fail(std::string& error) const {
        error = m_reason;
        return false;
    }
    std::string m_reason;
};

}  // namespace

std::string HostName() {
    char name[256] = {};
    // The zeroed buffer and the size minus one keep a terminator even if a long name is cut
    // without one. A failure or an empty name gives "station".
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "station";
    return name;
}

bool ReadRecordSettings(const std::filesystem::path& configFile, RecordSettings& settings,
                        std::string& error) {
    // Reset first, so fields the file does not set keep their defaults (sqliteBusyTimeoutMs stays
    // 10000) and nothing from an earlier call remains.
    settings = RecordSettings{};
    // Lowered, so "PostgreSQL" and "SQLITE" are accepted too.
    const std::string store = Lower(Read(configFile, u"Store"));
    if (store.empty() || store == "sqlite") {
        settings.store = StoreKind::Sqlite;
    } else if (store == "postgresql" || store == "postgres") {
        settings.store = StoreKind::Postgres;
    } else {
        error = configFile.string() + ": [Record] Store=" + store +
                " is not a store this program knows (sqlite or postgresql)";
        return false;
    }
    // The SQLite path is fixed beside the config file, not read from it.
    settings.sqliteFile = configFile.parent_path() / "records.db";
    settings.connection = Read(configFile, u"Connection");
    settings.identity.station = Read(configFile, u"Station");
    if (settings.identity.station.empty()) settings.identity.station = HostName();
    settings.identity.scope = Read(configFile, u"Line");
    // Defaulting the scope to the station name gives each station its own ledger unless stations
    // name the same Line.
    if (settings.identity.scope.empty()) settings.identity.scope = settings.identity.station;
    const int connections = profile::GetPrivateProfileInt(u"Record", u"Connections", 2, configFile);
    // Clamped: 0 or a negative value gives 1, and 40 gives 16.
    settings.maxConnections = std::clamp(connections, 1, 16);
    return true;
}

std::string ExposedPasswordWarning(const std::filesystem::path& configFile,
                                   const RecordSettings& settings) {
    if (settings.store != StoreKind::Postgres || settings.connection.empty()) return {};
    // An unparsable connection string yields null from libpq, and then no warning is given.
    PQconninfoOption* options = PQconninfoParse(settings.connection.c_str(), nullptr);
    if (!options) return {};
    bool holdsPassword = false;
    // libpq ends the option array with an entry whose keyword is null.
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val && *option->val) {
            holdsPassword = true;
        }
    }
    PQconninfoFree(options);
    struct stat info {};
    if (!holdsPassword || ::stat(configFile.c_str(), &info) != 0) return {};
    // Any group or other read bit warns: mode 0644 warns, 0600 does not.
    if ((info.st_mode & (S_IRGRP | S_IROTH)) == 0) return {};
    char mode[8];
    // All twelve permission bits as four octal digits, such as "0640".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return configFile.string() + " holds the record's database password and users other than " +
           "its owner may read it (mode " + mode +
           "): put the password in the station user's ~/.pgpass (mode 600) instead, or make " +
           "the file readable by its owner only";
}

std::unique_ptr<IProductionRecord> OpenProductionRecord(const RecordSettings& settings) {
    if (settings.store == StoreKind::Postgres) {
        // Copied into the factory, which runs later from the pool, possibly after settings is
        // gone.
        const std::string connection = settings.connection;
        return std::make_unique<SqlRecord>(
            settings.identity, DescribePostgresTarget(connection),
            [connection](std::string& error) -> std::unique_ptr<SqlSession> {
                return PostgresSession::Connect(connection, error);
            },
            settings.maxConnections);
    }
    const std::filesystem::path file = settings.sqliteFile;
    const int busyTimeoutMs = settings.sqliteBusyTimeoutMs;
    return std::make_unique<SqlRecord>(
        settings.identity, "SQLite " + file.string(),
        [file, busyTimeoutMs](std::string& error) -> std::unique_ptr<SqlSession> {
            return SqliteSession::Open(file, error, busyTimeoutMs);
        },
        4);
}

namespace {

// A server session that reads only: every transaction is read-only, so a report can change
// nothing, and the table is never created, so a role that may only read can report.
class ReadingSession : public SqlSession {
public:
    // Reporting ReadsOnly makes SqlRecord::EnsureSchema skip creating and upgrading the table;
    // every other call is forwarded to the wrapped session.
    explicit ReadingSession(std::unique_ptr<SqlSession> session) : m_session(std::move(session)) {}
    bool Run(const char* sql, const std::vector<SqlParam>& params, std::vector<SqlRow>* rows,
             int64_t* changed, std::string& error) override {
        return m_session->Run(sql, params, rows, changed, error);
    }
    const char* BeginWriteSql() const override { return m_session->BeginWriteSql(); }
    const char* IdColumnSql() const override { return m_session->IdColumnSql(); }
    bool Healthy() const override { return m_session->Healthy(); }
    bool ReadsOnly() const override { return true; }

private:
    std::unique_ptr<SqlSession> m_session;
};

}  // namespace

std::unique_ptr<IProductionRecord> OpenProductionRecordForReading(const RecordSettings& settings) {
    if (settings.store == StoreKind::Postgres) {
        const std::string connection = settings.connection;
        return std::make_unique<SqlRecord>(
            settings.identity, DescribePostgresTarget(connection),
            [connection](std::string& error) -> std::unique_ptr<SqlSession> {
                std::unique_ptr<SqlSession> session = PostgresSession::Connect(connection, error);
                // Set once on each new session before it enters the pool, so each of its
                // transactions is read-only. A failure returns null, and Acquire then gives the
                // pool slot back.
                if (!session || !session->Run("SET default_transaction_read_only = on", {}, nullptr,
                                              nullptr, error)) {
                    return nullptr;
                }
                return std::make_unique<ReadingSession>(std::move(session));
            },
            1);
    }
    const std::filesystem::path file = settings.sqliteFile;
    return std::make_unique<SqlRecord>(
        settings.identity, "SQLite " + file.string(),
        [file](std::string& error) -> std::unique_ptr<SqlSession> {
            return SqliteSession::OpenForReading(file, error);
        },
        1);
}

std::unique_ptr<IProductionRecord> UnavailableRecord(std::string reason) {
    return std::make_unique<FailingRecord>(std::move(reason));
}

}  // namespace record

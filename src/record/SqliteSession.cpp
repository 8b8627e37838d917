#include "record/SqliteSession.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace record {

namespace {
constexpr int BusyTimeoutMs = 10000;  // another station process or an export holds the file
}

// SQLite's busy wait is not a queue: a waiter looks again after sleeps that grow to 100 ms,
// and a connection that asks in between takes the lock first. With a station's slots (or the
// stations of a test) writing one file through several connections of one process, a waiter
// can lose every round until its busy timeout ends, "database is locked", while the lock was
// free most of the time: rare on an idle machine, and often when slow commits (a busy disk,
// a loaded machine) keep the others' turns long. So the connections of one process to one
// file take their write transactions in turn, first come first served; SQLite's busy wait is
// left to other processes.
class SqliteSession::WriteTurns {
public:
    static std::shared_ptr<WriteTurns> For(const std::filesystem::path& file) {
        static std::mutex registryLock;
        static std::map<std::string, std::weak_ptr<WriteTurns>> registry;
        std::error_code ignored;
        const std::string key = std::filesystem::weakly_canonical(file, ignored).string();
        std::lock_guard lock(registryLock);
        std::shared_ptr<WriteTurns> turns = registry[key].lock();
        if (!turns) {
            turns = std::make_shared<WriteTurns>();
            registry[key] = turns;
        }
        return turns;
    }

    void Take() {
        std::unique_lock lock(m_lock);
        const uint64_t mine = m_nextTicket++;
        m_turnChanged.wait(lock, [&] { return m_serving == mine; });
    }
    // Any thread may give the turn back (a session can be closed on another thread).
    void Give() {
        {
            std::lock_guard lock(m_lock);
            ++m_serving;
        }
        m_turnChanged.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_turnChanged;
    uint64_t m_nextTicket = 0;
    uint64_t m_serving = 0;
};

std::unique_ptr<SqliteSession> SqliteSession::Open(const std::filesystem::path& file,
                                                   std::string& error, int busyTimeoutMs) {
    sqlite3* database = nullptr;
    const int opened =
        sqlite3_open_v2(file.c_str(), &database,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<SqliteSession> session(new SqliteSession(database, file.string()));
    if (opened != SQLITE_OK) {
        error = session->Failure("cannot open");
        return nullptr;
    }
    session->m_writeTurns = WriteTurns::For(file);
    sqlite3_extended_result_codes(database, 1);
    sqlite3_busy_timeout(database, busyTimeoutMs);
    // Switching a new file to write-ahead logging takes the whole file, and SQLite answers
    // "database is locked" at once, without its busy wait, to another connection switching
    // at that moment: on a station's first run every slot opens the new file together. So
    // the switch is tried again for as long as the busy timeout.
    std::vector<SqlRow> rows;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(busyTimeoutMs);
    for (int pauseMs = 5;; pauseMs = std::min(pauseMs * 2, 200)) {
        rows.clear();
        if (session->Run("PRAGMA journal_mode=WAL", {}, &rows, nullptr, error)) break;
        const int code = sqlite3_errcode(database) & 0xFF;
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) ||
            std::chrono::steady_clock::now() >= deadline) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    if (rows.empty() || rows[0][0].text != "wal") {
        error = session->m_name + ": the file system refuses write-ahead logging";
        return nullptr;
    }
    if (!session->Run("PRAGMA synchronous=FULL", {}, nullptr, nullptr, error)) return nullptr;
    return session;
}

namespace {

// The file as an SQLite URI: characters with a meaning there are percent-encoded.
std::string FileUri(const std::filesystem::path& file, const char* parameters) {
    std::string uri = "file:";
    for (const unsigned char c : std::filesystem::absolute(file).string()) {
        if (c == '%' || c == '?' || c == '#' || c <= 0x20 || c >= 0x7F) {
            static const char digits[] = "0123456789ABCDEF";
            uri += '%';
            uri += digits[c >> 4];
            uri += digits[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?" + parameters;
}

}  // namespace

std::unique_ptr<SqliteSession> SqliteSession::OpenForReading(const std::filesystem::path& file,
                                                             std::string& error) {
    // Without a write-ahead log there is no writer (a writer makes the log before its first
    // change), and the file alone is the record: it is read as it stands, without making the
    // log's index file. A reader who may not write the folder could not make it, and one who
    // may (root) would leave files behind that the station's operators could not open. With
    // a log, its index is there too and the reader joins it read-only.
    std::error_code ignored;
    const bool logThere = std::filesystem::exists(file.string() + "-wal", ignored);
    sqlite3* database = nullptr;
    const int opened = sqlite3_open_v2(
        FileUri(file, logThere ? "mode=ro" : "mode=ro&immutable=1").c_str(), &database,
        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<SqliteSession> session(new SqliteSession(database, file.string()));
    session->m_readsOnly = true;
    if (opened != SQLITE_OK) {
        error = session->Failure("cannot open");
        return nullptr;
    }
    sqlite3_extended_result_codes(database, 1);
    sqlite3_busy_timeout(database, BusyTimeoutMs);
    return session;
}

SqliteSession::~SqliteSession() {
    if (m_holdsTurn) {
        sqlite3_exec(m_database, "ROLLBACK", nullptr, nullptr, nullptr);
        m_writeTurns->Give();
    }
    for (auto& [sql, statement] : m_statements) sqlite3_finalize(statement);
    sqlite3_close_v2(m_database);
}

std::string SqliteSession::Failure(const char* what) const {
    const char* reason = m_database ? sqlite3_errmsg(m_database) : "out of memory";
    return m_name + ": " + what + ": " + reason;
}

bool SqliteSession::Run(const char* sql, const std::vector<SqlParam>& params,
                        std::vector<SqlRow>* rows, int64_t* changed, std::string& error) {
    const bool begins = m_writeTurns && !m_holdsTurn && std::strcmp(sql, BeginWriteSql()) == 0;
    const bool ends = m_holdsTurn && (std::strcmp(sql, "COMMIT") == 0 || std::strcmp(sql, "ROLLBACK") == 0);
    if (begins) {
        m_writeTurns->Take();
        m_holdsTurn = true;
    }
    const bool ran = RunStatement(sql, params, rows, changed, error);
    // The turn ends with the transaction: a BEGIN that failed, a COMMIT or a ROLLBACK that
    // closed it (a failed COMMIT leaves it open until the ROLLBACK that follows).
    if ((begins && !ran) || (ends && sqlite3_get_autocommit(m_database) != 0)) {
        m_holdsTurn = false;
        m_writeTurns->Give();
    }
    return ran;
}

bool SqliteSession::RunStatement(const char* sql, const std::vector<SqlParam>& params,
                                 std::vector<SqlRow>* rows, int64_t* changed,
                                 std::string& error) {
    sqlite3_stmt*& statement = m_statements[sql];
    if (statement == nullptr && sqlite3_prepare_v3(m_database, sql, -1, SQLITE_PREPARE_PERSISTENT,
                                                   &statement, nullptr) != SQLITE_OK) {
        error = Failure("cannot prepare a statement");
        m_statements.erase(sql);
        return false;
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (const SqlParam& param : params) {
        const std::string name = std::string(":") + param.name;
        const int index = sqlite3_bind_parameter_index(statement, name.c_str());
        if (index == 0) continue;
        switch (param.value.kind) {
            case SqlValue::Null:
                sqlite3_bind_null(statement, index);
                break;
            case SqlValue::Integer:
                sqlite3_bind_int64(statement, index, param.value.number);
                break;
            case SqlValue::Text:
                sqlite3_bind_text(statement, index, param.value.text.data(),
                                  static_cast<int>(param.value.text.size()), SQLITE_TRANSIENT);
                break;
        }
    }
    for (;;) {
        const int stepped = sqlite3_step(statement);
        if (stepped == SQLITE_DONE) break;
        if (stepped != SQLITE_ROW) {
            error = Failure("cannot write the record");
            const int primary = stepped & 0xFF;
            if (primary == SQLITE_IOERR || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) {
                m_healthy = false;
            }
            sqlite3_reset(statement);
            return false;
        }
        if (!rows) continue;
        SqlRow row;
        const int columns = sqlite3_column_count(statement);
        for (int column = 0; column < columns; ++column) {
            switch (sqlite3_column_type(statement, column)) {
                case SQLITE_NULL:
                    row.push_back(SqlValue::NullInt());
                    break;
                case SQLITE_INTEGER:
                    row.push_back(SqlValue::Int(sqlite3_column_int64(statement, column)));
                    break;
                default: {
                    const auto* text =
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                    row.push_back(SqlValue::Str(text ? text : ""));
                }
            }
        }
        rows->push_back(std::move(row));
    }
    if (changed) *changed = sqlite3_changes64(m_database);
    sqlite3_reset(statement);
    return true;
}

}  // namespace record

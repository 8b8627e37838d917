/*
 * SqlRecord implements the production record over a small pool of SQL sessions that a factory
 * makes on demand. Each public call borrows a session through Lease, makes sure once per record
 * that the table exists with all its added columns, then runs the statements from
 * RecordStatements. BeginJob reserves a serial inside one write transaction, where TakeNumber
 * looks for a free number and inserts it, looking again when another station's insert wins the
 * unique constraint. m_poolLock guards the idle list, the open count and the schema flag, and
 * m_sessionFreed wakes callers waiting for a session.
 */
#include "record/SqlRecord.h"

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "record/RecordStatements.h"
#include "record/SerialLedger.h"

namespace record {

// A session borrowed from the pool for one call; a lost connection is dropped, not reused.
class SqlRecord::Lease {
public:
    // The destructor hands the session back on every return path, so an early error return never
    // loses a pool slot.
    Lease(SqlRecord& owner, std::unique_ptr<SqlSession> session)
        : m_owner(owner), m_session(std::move(session)) {}
    ~Lease() { m_owner.Release(std::move(m_session)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    SqlSession& operator*() { return *m_session; }
    SqlSession* operator->() { return m_session.get(); }

private:
    SqlRecord& m_owner;
    std::unique_ptr<SqlSession> m_session;
};

namespace {

// The flag marks the value's type as integer for the store's parameter typing. Value defaults to
// integer because it carries the nullable integer columns.
SqlParam Int(const char* name, int64_t value) {
    return {name, SqlValue::Int(value), true};
}
SqlParam Str(const char* name, std::string value) {
    return {name, SqlValue::Str(std::move(value)), false};
}
SqlParam Value(const char* name, const SqlValue& value, bool integerType = true) {
    return {name, value, integerType};
}

// The search resumes after the inserted text, so a replacement that contains from is not replaced
// again.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

// A limit below 1 becomes 1, so Acquire can always get a session eventually.
SqlRecord::SqlRecord(RecordIdentity identity, std::string description, SessionFactory factory,
                     int maxSessions)
    : m_identity(std::move(identity)),
      m_description(std::move(description)),
      m_factory(std::move(factory)),
      m_maxSessions(maxSessions < 1 ? 1 : maxSessions) {}

SqlRecord::~SqlRecord() = default;

std::unique_ptr<SqlSession> SqlRecord::Acquire(std::string& error) {
    {
        std::unique_lock lock(m_poolLock);
        // m_open counts sessions that exist or are being made, idle or leased. A caller waits
        // while all m_maxSessions of them are leased out: with a limit of 2 and both leased, a
        // third caller blocks until a Release.
        m_sessionFreed.wait(lock, [this] { return !m_idle.empty() || m_open < m_maxSessions; });
        if (!m_idle.empty()) {
            std::unique_ptr<SqlSession> session = std::move(m_idle.back());
            m_idle.pop_back();
            return session;
        }
        // The slot is counted before connecting, so callers connecting at the same time cannot
        // exceed the limit.
        ++m_open;
    }
    // Connecting can take a while (a server that does not answer): never under the pool lock.
    std::unique_ptr<SqlSession> session = m_factory(error);
    // A failed connect gives its slot back and wakes one waiter, which then tries to connect
    // itself.
    if (!session) {
        std::lock_guard lock(m_poolLock);
        --m_open;
        m_sessionFreed.notify_one();
    }
    return session;
}

void SqlRecord::Release(std::unique_ptr<SqlSession> session) {
    std::lock_guard lock(m_poolLock);
    // A null or unhealthy session is destroyed and its slot freed. Either way one waiter is woken.
    if (session && session->Healthy()) {
        m_idle.push_back(std::move(session));
    } else {
        --m_open;
    }
    m_sessionFreed.notify_one();
}

bool SqlRecord::UpgradeSchema(SqlSession& session, std::string& error) {
    // Each probe selects the column under a condition that is never true, so it reads no rows and
    // fails only when the column is missing; its error text is discarded.
    for (const SchemaColumn* column = AddedColumns; column->name; ++column) {
        const std::string probe =
            std::string("SELECT ") + column->name + " FROM production_job WHERE 0 = 1";
        std::string missing;
        if (session.Run(probe.c_str(), {}, nullptr, nullptr, missing)) continue;
        // Another station may add it between the probe and here: its second try finds it.
        if (!session.Run(column->addSql, {}, nullptr, nullptr, error)) return false;
    }
    return true;
}

bool SqlRecord::EnsureSchema(SqlSession& session, std::string& error) {
    // A read-only session never creates or alters anything.
    if (session.ReadsOnly()) return true;
    {
        std::lock_guard lock(m_poolLock);
        // The flag is read under the lock, but creation runs outside it, so two threads may both
        // run it; IF NOT EXISTS makes the second run harmless.
        if (m_schemaReady) return true;
    }
    // Stations that start together may race to create the table; the loser's second try
    // finds it there.
    // In one write transaction where the store has them: a statement that reads the schema
    // and then writes would be refused at once, without the busy wait, when another
    // connection wrote in between.
    const char* begin = session.BeginWriteSql();
    // Up to three attempts, sleeping 50, 100 and 150 ms after each failure. An unhealthy session
    // stops the retries early.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A store with no write-transaction statement runs the creation outside a transaction.
        bool created = !*begin || session.Run(begin, {}, nullptr, nullptr, error);
        for (const char* const* statement = SchemaSql; *statement && created; ++statement) {
            const std::string sql = ReplaceAll(*statement, "@ID@", session.IdColumnSql());
            created = session.Run(sql.c_str(), {}, nullptr, nullptr, error);
        }
        if (*begin) {
            std::string ignored;
            if (created) created = session.Run("COMMIT", {}, nullptr, nullptr, error);
            if (!created) session.Run("ROLLBACK", {}, nullptr, nullptr, ignored);
        }
        // A table made by an earlier version gains the columns added since, after the creation
        // has committed: PostgreSQL gives up a whole transaction at a failed probe.
        if (created) created = UpgradeSchema(session, error);
        if (created) {
            // Clears any error text left by an earlier failed attempt.
            error.clear();
            std::lock_guard lock(m_poolLock);
            m_schemaReady = true;
            return true;
        }
        if (!session.Healthy()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * (attempt + 1)));
    }
    error = "cannot create the record's table: " + error;
    return false;
}

bool SqlRecord::InsertRow(SqlSession& session, const JobStart& start, const SqlValue& serial,
                          const SqlValue& serial16, const SqlValue& cycle, int64_t& rowId,
                          std::string& error) {
    std::vector<SqlRow> rows;
    // slot is stored one higher than start.slot, so only start.slot 0..15 passes the table's 1..16
    // check.
    const std::vector<SqlParam> params = {
        Str("scope", m_identity.scope),
        Str("station", m_identity.station),
        Int("slot", start.slot + 1),
        Str("port_path", start.portPath),
        Str("loader_version", start.loaderVersion),
        Str("stage", StageName(start.stage)),
        Int("started_at_ms", start.startedAtMs),
        Value("serial_number", serial),
        Value("serial16", serial16),
        Value("ledger_cycle", cycle),
        Int("firmware_crc32", start.firmwareCrc32),
        Int("firmware_length", start.firmwareLength),
        Str("tool_version", start.toolVersion),
    };
    if (!session.Run(InsertJobSql, params, &rows, nullptr, error)) return false;
    // No returned row means the unique constraint skipped the insert; rowId 0 reports that.
    rowId = rows.empty() ? 0 : rows[0][0].number;
    return true;
}

bool SqlRecord::TakeNumber(SqlSession& session, const JobStart& start, JobGrant& grant,
                           std::string& error) {
    const int32_t from = SearchStart(start.proposedSerial);
    // Per thread and seeded from the thread's id, so threads of one process draw different skips.
    thread_local std::minstd_rand spread(
        static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    int skip = 0;  // the first try takes the next free number itself
    for (int attempt = 0; attempt < LedgerAttempts; ++attempt) {
        std::vector<SqlRow> rows;
        auto find = [&](int32_t searchFrom, int skipping) {
            rows.clear();
            return session.Run(FindFreeSerialSql.c_str(),
                               {Str("scope", m_identity.scope), Int("from", searchFrom),
                                Int("skip", skipping)},
                               &rows, nullptr, error) &&
                   !rows.empty();
        };
        if (!find(from, skip)) return false;
        // A skip past the last candidate (fewer free numbers than the skip) falls back to the
        // first free number.
        if (rows[0][1].IsNull() && skip > 0 && !find(from, 0)) return false;
        int64_t cycle = rows[0][0].number;
        SqlValue free = rows[0][1];
        if (free.IsNull()) {
            // On a wrap the cycle is read again too, and GrantedSerial then yields the 16 bits
            // alone.
            if (!find(FirstLedgerSerial, 0)) return false;  // wrap to 1
            cycle = rows[0][0].number;
            free = rows[0][1];
        }
        if (free.IsNull()) {
            // Every number of the cycle is taken: only now may numbers come round again.
            ++cycle;
            // The new cycle starts at from, stepped past reserved values: from 0x1234 gives
            // 0x1235.
            int32_t first = from;
            while (IsReserved16(first)) ++first;
            free = SqlValue::Int(first);
        }
        const int32_t granted16 = static_cast<int32_t>(free.number);
        const int32_t granted = GrantedSerial(start.proposedSerial, granted16);
        int64_t rowId = 0;
        if (!InsertRow(session, start, SqlValue::Int(granted), free, SqlValue::Int(cycle), rowId,
                       error)) {
            return false;
        }
        // Nonzero means the row exists and holds the number; 0 means another job of the cycle
        // already holds it.
        if (rowId != 0) {
            grant.rowId = rowId;
            grant.serial = granted;
            grant.cycle = static_cast<int32_t>(cycle);
            return true;
        }
        // Another station took that number between our look and our insert. The others that
        // lost it too look again at this moment: spread out over the next free numbers.
        skip = static_cast<int>(spread() % SpreadWindow);
    }
    error = "no free serial number after " + std::to_string(LedgerAttempts) + " attempts";
    return false;
}

bool SqlRecord::BeginJob(const JobStart& start, JobGrant& grant, std::string& error) {
    error.clear();
    std::unique_ptr<SqlSession> acquired = Acquire(error);
    if (!acquired) return false;
    Lease session(*this, std::move(acquired));
    if (!EnsureSchema(*session, error)) return false;

    // The search and the insert share one write transaction when the store has one.
    const char* begin = session->BeginWriteSql();
    if (*begin && !session->Run(begin, {}, nullptr, nullptr, error)) return false;
    bool made;
    // Reserve goes through the ledger. Fixed stores the proposed serial and its 16 bits with no
    // cycle, so the unique constraint never refuses it. Any other use stores both as NULL.
    if (start.serialUse == SerialUse::Reserve) {
        made = TakeNumber(*session, start, grant, error);
    } else {
        const bool fixed = start.serialUse == SerialUse::Fixed;
        const SqlValue serial = fixed ? SqlValue::Int(start.proposedSerial) : SqlValue::NullInt();
        const SqlValue serial16 =
            fixed ? SqlValue::Int(start.proposedSerial & 0xFFFF) : SqlValue::NullInt();
        int64_t rowId = 0;
        // An insert that returns no id counts as a failure.
        made = InsertRow(*session, start, serial, serial16, SqlValue::NullInt(), rowId, error) &&
               rowId != 0;
        if (made) {
            grant.rowId = rowId;
            grant.serial = start.proposedSerial;
        } else if (error.empty()) {
            error = "the row was not made";
        }
    }
    if (*begin) {
        std::string ignored;
        // Commit only after success; any failure ends in a rollback whose own error is ignored.
        if (made) made = session->Run("COMMIT", {}, nullptr, nullptr, error);
        // A failed commit (a full disk) leaves the transaction open: end it, keep nothing.
        if (!made) session->Run("ROLLBACK", {}, nullptr, nullptr, ignored);
    }
    return made;
}

bool SqlRecord::FinishJob(int64_t rowId, JobResult result, std::string_view failStep,
                          int64_t endedAtMs, std::string& error, std::string_view failDetail) {
    error.clear();
    std::unique_ptr<SqlSession> acquired = Acquire(error);
    if (!acquired) return false;
    Lease session(*this, std::move(acquired));
    if (!EnsureSchema(*session, error)) return false;
    int64_t changed = 0;
    const std::vector<SqlParam> params = {
        Int("ended_at_ms", endedAtMs),
        Str("result", ResultName(result)),
        Str("fail_step", std::string(failStep)),
        Str("fail_detail", std::string(failDetail)),
        Int("id", rowId),
    };
    if (!session->Run(FinishJobSql, params, nullptr, &changed, error)) return false;
    // 0 changed rows means the id does not exist or the job already ended.
    if (changed != 1) {
        error = "row " + std::to_string(rowId) + " is not a started, unfinished job";
        return false;
    }
    return true;
}

bool SqlRecord::ListJobs(const JobFilter& filter, std::vector<JobRow>& out, std::string& error) {
    error.clear();
    out.clear();
    std::unique_ptr<SqlSession> acquired = Acquire(error);
    if (!acquired) return false;
    Lease session(*this, std::move(acquired));
    if (!EnsureSchema(*session, error)) return false;
    auto optionalInt = [](const std::optional<int64_t>& value) {
        return value ? SqlValue::Int(*value) : SqlValue::NullInt();
    };
    std::vector<SqlRow> rows;
    const std::vector<SqlParam> params = {
        Value("from_ms", optionalInt(filter.fromMs)),
        Value("to_ms", optionalInt(filter.toMs)),
        Str("station", filter.station),
    };
    if (!session->Run(ListJobsSql, params, &rows, nullptr, error)) return false;
    for (const SqlRow& row : rows) {
        // The indexes follow ListJobsSql's column list. NULL columns leave the optionals empty,
        // and the CRC, stored as BIGINT, is narrowed back to 32 bits.
        JobRow job;
        job.id = row[0].number;
        job.scope = row[1].text;
        job.station = row[2].text;
        job.slot = static_cast<int>(row[3].number);
        job.portPath = row[4].text;
        job.loaderVersion = row[5].text;
        job.stage = row[6].text;
        job.startedAtMs = row[7].number;
        if (!row[8].IsNull()) job.endedAtMs = row[8].number;
        job.result = row[9].text;
        job.failStep = row[10].text;
        if (!row[11].IsNull()) job.serial = row[11].number;
        if (!row[12].IsNull()) job.serial16 = static_cast<int32_t>(row[12].number);
        if (!row[13].IsNull()) job.ledgerCycle = static_cast<int32_t>(row[13].number);
        job.firmwareCrc32 = static_cast<uint32_t>(row[14].number);
        job.firmwareLength = static_cast<uint32_t>(row[15].number);
        job.toolVersion = row[16].text;
        job.failDetail = row[17].text;
        out.push_back(std::move(job));
    }
    return true;
}

}  // namespace record

#include "record/LineRecord.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <utility>

#include "record/PostgresSession.h"
#include "record/RecordStatements.h"
#include "record/SerialLedger.h"
#include "record/SqlRecord.h"
#include "record/SqliteSession.h"

namespace record {

namespace {

constexpr int BatchRows = 500;        // rows per statement to the server
constexpr int ForwardPauseMs = 200;   // between passes while the server takes everything
constexpr int RetryPauseMs = 1000;    // after a failure, growing to RetryPauseMaxMs
constexpr int RetryPauseMaxMs = 5000;
constexpr int LeaseAttempts = 32;     // a lost race means another station took that block
constexpr int LeaseSpread = 4;        // losers pick among twice this many free blocks next time
constexpr int StatusEveryMs = 1000;   // the station's heartbeat on the supervisor page
constexpr double LeaseAheadSeconds = 5;  // a fast station holds this long's worth of numbers
constexpr int64_t SchemaLockKey = 0x6d70746f6f6c;  // serialises stations creating the schema

SqlParam Int(const char* name, int64_t value) {
    return {name, SqlValue::Int(value), true};
}
SqlParam Str(const char* name, std::string value) {
    return {name, SqlValue::Str(std::move(value)), false};
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

void JsonText(std::string& out, const std::string& text) {
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

void JsonValue(std::string& out, const SqlValue& value) {
    if (value.IsNull()) {
        out += "null";
    } else if (value.kind == SqlValue::Integer) {
        out += std::to_string(value.number);
    } else {
        JsonText(out, value.text);
    }
}

// A JSON array of objects, one per row, the row's columns from `first` on under `names`.
std::string JsonRecords(const std::vector<SqlRow>& rows, size_t first,
                        const std::vector<const char*>& names, const char* idName = nullptr) {
    std::string out = "[";
    for (const SqlRow& row : rows) {
        if (out.size() > 1) out.push_back(',');
        out.push_back('{');
        bool comma = false;
        if (idName) {
            out += std::string("\"") + idName + "\":" + std::to_string(row[0].number);
            comma = true;
        }
        for (size_t column = 0; column < names.size(); ++column) {
            if (comma) out.push_back(',');
            comma = true;
            out += std::string("\"") + names[column] + "\":";
            JsonValue(out, row[first + column]);
        }
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

int32_t UsableIn(int32_t start, int32_t size) {
    int32_t usable = 0;
    for (int32_t value = start; value < start + size; ++value) usable += !IsReserved16(value);
    return usable;
}

bool IsPowerOfTwo(int value) {
    return value > 0 && (value & (value - 1)) == 0;
}

int32_t ValidBlockSize(int asked) {
    return IsPowerOfTwo(asked) ? std::clamp(asked, 16, 8192) : DefaultLeaseBlock;
}

// A production_job made by an earlier version gains the columns added since.
bool AddMissingColumns(SqlSession& session, std::string& error) {
    for (const SchemaColumn* column = AddedColumns; column->name; ++column) {
        const std::string probe =
            std::string("SELECT ") + column->name + " FROM production_job WHERE 0 = 1";
        std::string missing;
        if (session.Run(probe.c_str(), {}, nullptr, nullptr, missing)) continue;
        if (!session.Run(column->addSql, {}, nullptr, nullptr, error)) {
            // Another station added it between the probe and here.
            if (session.Run(probe.c_str(), {}, nullptr, nullptr, missing)) continue;
            error = std::string("cannot add the column ") + column->name + ": " + error;
            return false;
        }
    }
    return true;
}

}  // namespace

bool ReadJournalBacklog(const std::filesystem::path& journal, Backlog& backlog,
                        std::string& error) {
    backlog = {};
    error.clear();
    std::error_code missing;
    if (!std::filesystem::exists(journal, missing)) return true;
    std::unique_ptr<SqlSession> reader = SqliteSession::OpenForReading(journal, error);
    if (!reader) return false;
    std::vector<SqlRow> rows;
    if (!reader->Run(JournalBacklogSql, {}, &rows, nullptr, error)) {
        // A records.db of a station that never forwarded has no queue.
        if (error.find("no such table") == std::string::npos) return false;
        error.clear();
        return true;
    }
    if (!rows.empty()) {
        backlog.rows = rows[0][0].number;
        if (!rows[0][1].IsNull()) backlog.oldestStartedAtMs = rows[0][1].number;
    }
    return true;
}

LineRecord::LineRecord(LineSettings settings)
    : m_settings(std::move(settings)),
      m_description(DescribePostgresTarget(m_settings.connection) + " (rows kept in " +
                    m_settings.journalFile.string() + " until the server has them)"),
      m_lineBlockSize(ValidBlockSize(m_settings.blockSize)) {
    m_background = std::thread([this] { Background(); });
}

LineRecord::~LineRecord() {
    {
        std::lock_guard lock(m_wakeLock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_background.joinable()) m_background.join();
    // What the server has not got yet stays in records.db for the next start; a server that
    // answered a moment ago gets it now, so a station switched off after its last mouse leaves
    // nothing behind.
    std::string error;
    if (m_forwardError.empty()) Forward(error);
}

bool LineRecord::OpenJournal(std::string& error) {
    if (m_journal && m_journal->Healthy()) return true;
    m_journal.reset();
    std::unique_ptr<SqlSession> journal = SqliteSession::Open(m_settings.journalFile, error);
    if (!journal) return false;
    bool made = journal->Run("BEGIN IMMEDIATE", {}, nullptr, nullptr, error);
    for (const char* const* statement = SchemaSql; *statement && made; ++statement) {
        const std::string sql = ReplaceAll(*statement, "@ID@", journal->IdColumnSql());
        made = journal->Run(sql.c_str(), {}, nullptr, nullptr, error);
    }
    for (const char* const* statement = JournalSchemaSql; *statement && made; ++statement) {
        made = journal->Run(*statement, {}, nullptr, nullptr, error);
    }
    std::vector<SqlRow> identity;
    if (made) made = journal->Run("SELECT journal_id FROM journal_identity", {}, &identity, nullptr,
                                  error);
    if (made && identity.empty()) {
        std::random_device random;
        char id[33];
        std::snprintf(id, sizeof id, "%08x%08x%08x%08x", random(), random(), random(), random());
        made = journal->Run("INSERT INTO journal_identity (journal_id) VALUES (:id)",
                            {Str("id", id)}, nullptr, nullptr, error);
    }
    if (made) made = journal->Run("COMMIT", {}, nullptr, nullptr, error);
    if (!made) {
        std::string ignored;
        journal->Run("ROLLBACK", {}, nullptr, nullptr, ignored);
        error = "cannot create the record's tables: " + error;
        return false;
    }
    if (!AddMissingColumns(*journal, error)) return false;
    m_journal = std::move(journal);
    return true;
}

// The blocks the journal holds for this scope, with the numbers its rows already used: a
// station started again (after kill -9, with the server away) goes on from them and never
// grants one of their numbers twice.
bool LineRecord::LoadBlocks(std::string& error) {
    if (m_blocksLoaded) return true;
    std::vector<SqlRow> rows;
    if (!m_journal->Run("SELECT ledger_cycle, block_start, block_size FROM serial_lease WHERE "
                        "scope = :scope ORDER BY leased_at_ms, ledger_cycle, block_start",
                        {Str("scope", m_settings.identity.scope)}, &rows, nullptr, error)) {
        return false;
    }
    std::vector<Block> blocks;
    for (const SqlRow& row : rows) {
        Block block;
        block.cycle = static_cast<int32_t>(row[0].number);
        block.start = static_cast<int32_t>(row[1].number);
        block.size = static_cast<int32_t>(row[2].number);
        block.used.assign(static_cast<size_t>(block.size), false);
        std::vector<SqlRow> taken;
        if (!m_journal->Run("SELECT serial16 FROM production_job WHERE scope = :scope AND "
                            "ledger_cycle = :cycle AND serial16 BETWEEN :low AND :high",
                            {Str("scope", m_settings.identity.scope), Int("cycle", block.cycle),
                             Int("low", block.start), Int("high", block.start + block.size - 1)},
                            &taken, nullptr, error)) {
            return false;
        }
        for (const SqlRow& number : taken) block.used[number[0].number - block.start] = true;
        for (int32_t offset = 0; offset < block.size; ++offset) {
            block.unused += !block.used[offset] && !IsReserved16(block.start + offset);
        }
        if (block.unused > 0) blocks.push_back(std::move(block));
    }
    m_blocks = std::move(blocks);
    if (!m_blocks.empty()) {
        m_hint = (m_blocks.back().start + m_blocks.back().size) & 0xFFFF;
    }
    m_blocksLoaded.store(true);
    return true;
}

// The number to grant: the oldest cycle's first, then the first free number at or above the
// proposal, wrapping, as the ledger itself grants.
bool LineRecord::Grant(int32_t from16, size_t& blockIndex, int32_t& value16) const {
    bool found = false;
    int32_t bestCycle = 0, bestDistance = 0;
    for (size_t index = 0; index < m_blocks.size(); ++index) {
        const Block& block = m_blocks[index];
        if (block.unused == 0 || (found && block.cycle > bestCycle)) continue;
        for (int32_t offset = 0; offset < block.size; ++offset) {
            const int32_t value = block.start + offset;
            if (block.used[offset] || IsReserved16(value)) continue;
            const int32_t distance = (value - from16 + 0x10000) & 0xFFFF;
            if (!found || block.cycle < bestCycle || distance < bestDistance) {
                found = true;
                bestCycle = block.cycle;
                bestDistance = distance;
                blockIndex = index;
                value16 = value;
            }
        }
    }
    return found;
}

int32_t LineRecord::Unused() const {
    int32_t unused = 0;
    for (const Block& block : m_blocks) unused += block.unused;
    return unused;
}

bool LineRecord::WriteJobRow(const JobStart& start, const SqlValue& serial,
                             const SqlValue& serial16, const SqlValue& cycle,
                             std::optional<std::pair<int32_t, int32_t>> spent, int64_t& rowId,
                             std::string& error) {
    const std::vector<SqlParam> params = {
        Str("scope", m_settings.identity.scope),
        Str("station", m_settings.identity.station),
        Int("slot", start.slot + 1),
        Str("port_path", start.portPath),
        Str("loader_version", start.loaderVersion),
        Str("stage", StageName(start.stage)),
        Int("started_at_ms", start.startedAtMs),
        {"serial_number", serial, true},
        {"serial16", serial16, true},
        {"ledger_cycle", cycle, true},
        Int("firmware_crc32", start.firmwareCrc32),
        Int("firmware_length", start.firmwareLength),
        Str("tool_version", start.toolVersion),
    };
    std::vector<SqlRow> rows;
    bool made = m_journal->Run("BEGIN IMMEDIATE", {}, nullptr, nullptr, error) &&
                m_journal->Run(JournalInsertJobSql, params, &rows, nullptr, error) &&
                !rows.empty();
    if (made) {
        rowId = rows[0][0].number;
        made = m_journal->Run(JournalQueueSql, {Int("id", rowId)}, nullptr, nullptr, error);
    }
    // The block's last number: the rows now say all of it is used.
    if (made && spent) {
        made = m_journal->Run("DELETE FROM serial_lease WHERE scope = :scope AND ledger_cycle = "
                              ":cycle AND block_start = :start",
                              {Str("scope", m_settings.identity.scope), Int("cycle", spent->first),
                               Int("start", spent->second)},
                              nullptr, nullptr, error);
    }
    if (made) made = m_journal->Run("COMMIT", {}, nullptr, nullptr, error);
    if (!made) {
        std::string ignored;
        m_journal->Run("ROLLBACK", {}, nullptr, nullptr, ignored);
        if (error.empty()) error = "the row was not made";
    }
    return made;
}

bool LineRecord::BeginJob(const JobStart& start, JobGrant& grant, std::string& error) {
    error.clear();
    if (start.serialUse != SerialUse::Reserve) {
        const bool fixed = start.serialUse == SerialUse::Fixed;
        std::lock_guard lock(m_journalLock);
        if (!OpenJournal(error)) return false;
        int64_t rowId = 0;
        if (!WriteJobRow(start, fixed ? SqlValue::Int(start.proposedSerial) : SqlValue::NullInt(),
                         fixed ? SqlValue::Int(start.proposedSerial & 0xFFFF) : SqlValue::NullInt(),
                         SqlValue::NullInt(), std::nullopt, rowId, error)) {
            return false;
        }
        grant.rowId = rowId;
        grant.serial = start.proposedSerial;
        grant.cycle = 0;
        return true;
    }
    const int32_t from16 = SearchStart(start.proposedSerial);
    const auto asked = std::chrono::steady_clock::now();
    if (!m_blocksLoaded.load()) {
        std::lock_guard lock(m_journalLock);
        std::lock_guard blocks(m_blocksLock);
        if (!OpenJournal(error) || !LoadBlocks(error)) return false;
    }
    for (int attempt = 0;; ++attempt) {
        // The number is taken in memory under its own small lock: a slot never queues for it
        // behind another slot's synced write.
        bool granted = false;
        int32_t value16 = 0, cycle = 0;
        std::optional<std::pair<int32_t, int32_t>> spent;  // (cycle, start) of a used-up block
        {
            std::lock_guard blocks(m_blocksLock);
            if (m_hint < 0) m_hint = from16;
            size_t index = 0;
            if (Grant(from16, index, value16)) {
                granted = true;
                Block& block = m_blocks[index];
                block.used[value16 - block.start] = true;
                cycle = block.cycle;
                if (--block.unused == 0) {
                    spent = std::make_pair(block.cycle, block.start);
                    m_blocks.erase(m_blocks.begin() + static_cast<long>(index));
                }
                ++m_grantCount;
                if (Unused() < WantAhead()) {
                    std::lock_guard wake(m_wakeLock);
                    m_leaseWanted = true;
                    m_wake.notify_all();
                }
            }
        }
        if (granted) {
            NoteNumberWait(std::chrono::steady_clock::now() - asked);
            // A row that is not written leaves its number unused in memory only: it reached no
            // mouse, and the journal, which knows nothing of it, may grant it after a restart.
            const int32_t serial = GrantedSerial(start.proposedSerial, value16);
            std::lock_guard lock(m_journalLock);
            if (!OpenJournal(error)) return false;
            int64_t rowId = 0;
            if (!WriteJobRow(start, SqlValue::Int(serial), SqlValue::Int(value16),
                             SqlValue::Int(cycle), spent, rowId, error)) {
                // Another program on the same records.db (a second copy of the station) used
                // the number: its row holds it, this one takes the next.
                if (error.find("UNIQUE constraint failed") != std::string::npos &&
                    attempt < LeaseAttempts) {
                    continue;
                }
                return false;
            }
            grant.rowId = rowId;
            grant.serial = serial;
            grant.cycle = cycle;
            return true;
        }
        // Nothing left to grant: only now does a slot wait for the server. Other slots may
        // use up a block this one took before it gets a number: then it takes another.
        if (attempt >= LeaseAttempts) {
            error = "the station's numbers are used up faster than the line's server gives more";
            return false;
        }
        std::lock_guard server(m_serverLock);
        int32_t wanted = 0;
        {
            std::lock_guard blocks(m_blocksLock);
            if (Unused() > 0) continue;  // another slot or the background took a block meanwhile
            wanted = m_hint;
        }
        std::string reason;
        if (!LeaseBlock(wanted, reason)) {
            error = "the station has no serial numbers left and the line's server gives none: " +
                    reason;
            return false;
        }
    }
}

void LineRecord::NoteNumberWait(std::chrono::steady_clock::duration waited) {
    if (!m_logNumberWaits.load()) return;
    std::lock_guard lock(m_numberWaitLock);
    m_numberWaits.push_back(std::chrono::duration<double, std::milli>(waited).count());
}

void LineRecord::LogNumberWaits() {
    m_logNumberWaits.store(true);
}

std::vector<double> LineRecord::NumberWaitsMs() {
    std::lock_guard lock(m_numberWaitLock);
    return m_numberWaits;
}

bool LineRecord::FinishJob(int64_t rowId, JobResult result, std::string_view failStep,
                           int64_t endedAtMs, std::string& error, std::string_view failDetail) {
    error.clear();
    std::lock_guard lock(m_journalLock);
    if (!OpenJournal(error)) return false;
    int64_t changed = 0;
    bool made = m_journal->Run("BEGIN IMMEDIATE", {}, nullptr, nullptr, error) &&
                m_journal->Run(FinishJobSql,
                               {Int("ended_at_ms", endedAtMs), Str("result", ResultName(result)),
                                Str("fail_step", std::string(failStep)),
                                Str("fail_detail", std::string(failDetail)), Int("id", rowId)},
                               nullptr, &changed, error);
    if (made && changed != 1) {
        error = "row " + std::to_string(rowId) + " is not a started, unfinished job";
        made = false;
    }
    if (made) made = m_journal->Run(JournalQueueSql, {Int("id", rowId)}, nullptr, nullptr, error);
    if (made) made = m_journal->Run("COMMIT", {}, nullptr, nullptr, error);
    if (!made) {
        std::string ignored;
        m_journal->Run("ROLLBACK", {}, nullptr, nullptr, ignored);
    }
    return made;
}

void LineRecord::DropServer() {
    m_server.reset();
}

bool LineRecord::Server(std::string& error) {
    if (m_server && m_server->Healthy()) return true;
    m_server = PostgresSession::Connect(m_settings.connection, error);
    return m_server != nullptr;
}

// Also (re)connects: every caller goes on to use the connection.
bool LineRecord::EnsureLineSchema(std::string& error) {
    if (!Server(error)) return false;
    if (m_lineSchemaReady) return true;
    std::vector<SqlRow> rows;
    if (!m_server->Run(LineSchemaReadySql, {}, &rows, nullptr, error)) return false;
    // Booleans come back as text: "t".
    if (!rows.empty() && rows[0][0].text == "t") {
        if (!AddMissingColumns(*m_server, error)) return false;
        m_lineSchemaReady = true;
        return true;
    }
    // Stations starting together on a new or older server: the first makes or upgrades the
    // tables, the others wait for its transaction and find them made.
    bool made = m_server->Run("BEGIN", {}, nullptr, nullptr, error) &&
                m_server->Run("SELECT pg_advisory_xact_lock(:key)", {Int("key", SchemaLockKey)},
                              nullptr, nullptr, error);
    // The station before us in the queue may have made them: then nothing is changed (an ALTER
    // TABLE would lock the whole table for every station in turn).
    rows.clear();
    made = made && m_server->Run(LineSchemaReadySql, {}, &rows, nullptr, error);
    const bool madeMeanwhile = made && !rows.empty() && rows[0][0].text == "t";
    for (const char* const* statement = SchemaSql; *statement && made && !madeMeanwhile;
         ++statement) {
        const std::string sql = ReplaceAll(*statement, "@ID@", m_server->IdColumnSql());
        made = m_server->Run(sql.c_str(), {}, nullptr, nullptr, error);
    }
    for (const char* const* statement = LineSchemaSql; *statement && made && !madeMeanwhile;
         ++statement) {
        made = m_server->Run(*statement, {}, nullptr, nullptr, error);
    }
    if (made) made = m_server->Run("COMMIT", {}, nullptr, nullptr, error);
    if (!made) {
        std::string ignored;
        if (m_server->Healthy()) m_server->Run("ROLLBACK", {}, nullptr, nullptr, ignored);
        error = "cannot create the record's tables on the server: " + error;
        return false;
    }
    // After the commit: PostgreSQL gives up a whole transaction at a failed probe.
    if (!AddMissingColumns(*m_server, error)) return false;
    m_lineSchemaReady = true;
    return true;
}

// Takes the first free block of the scope's current cycle at or after `wanted16` (a new cycle
// only when every block of this one is given out) and keeps it in the journal. The server's
// primary key decides a race; a station that loses one picks among the next few free blocks.
bool LineRecord::LeaseBlock(int32_t wanted16, std::string& error) {
    const std::string& scope = m_settings.identity.scope;
    auto fail = [&] {
        if (m_server && !m_server->Healthy()) DropServer();
        return false;
    };
    if (!EnsureLineSchema(error)) return fail();
    std::vector<SqlRow> rows;
    if (!m_lineSizeKnown) {
        const int32_t asked = ValidBlockSize(m_settings.blockSize);
        if (!m_server->Run("INSERT INTO serial_lease_size (scope, block_size) VALUES (:scope, "
                           ":size) ON CONFLICT (scope) DO NOTHING",
                           {Str("scope", scope), Int("size", asked)}, nullptr, nullptr, error) ||
            !m_server->Run("SELECT block_size FROM serial_lease_size WHERE scope = :scope",
                           {Str("scope", scope)}, &rows, nullptr, error) ||
            rows.empty()) {
            return fail();
        }
        const auto size = static_cast<int32_t>(rows[0][0].number);
        if (!IsPowerOfTwo(size) || size > 0x10000) {
            error = "the line's block size " + std::to_string(size) + " is not a power of two";
            return false;
        }
        m_lineBlockSize.store(size);
        m_lineSizeKnown = true;
    }
    const int32_t size = m_lineBlockSize.load();
    // Rows written before the line leased blocks (an upgraded server) hold numbers no block
    // covers: leasing starts in their newest cycle and leaves out every block they touch.
    if (m_legacyCycle == 0) {
        rows.clear();
        if (!m_server->Run("SELECT COALESCE(MAX(ledger_cycle), 1) FROM production_job WHERE "
                           "scope = :scope AND local_id IS NULL AND ledger_cycle IS NOT NULL",
                           {Str("scope", scope)}, &rows, nullptr, error)) {
            return fail();
        }
        m_legacyCycle = static_cast<int32_t>(rows[0][0].number);
    }
    rows.clear();
    if (!m_server->Run("SELECT COALESCE(MAX(ledger_cycle), 0) FROM serial_lease WHERE scope = "
                       ":scope",
                       {Str("scope", scope)}, &rows, nullptr, error)) {
        return fail();
    }
    int32_t cycle = std::max(m_legacyCycle, static_cast<int32_t>(rows[0][0].number));
    thread_local std::minstd_rand spread(std::random_device{}());
    const int32_t blocks = 0x10000 / size;
    const int32_t first = (wanted16 & 0xFFFF) / size;
    for (int attempt = 0; attempt < LeaseAttempts; ++attempt) {
        std::vector<bool> taken(static_cast<size_t>(blocks), false);
        if (!m_legacyBlocks.count(cycle)) {
            rows.clear();
            if (!m_server->Run("SELECT DISTINCT serial16 / :size FROM production_job WHERE "
                               "scope = :scope AND ledger_cycle = :cycle AND local_id IS NULL "
                               "AND serial16 IS NOT NULL",
                               {Str("scope", scope), Int("size", size), Int("cycle", cycle)},
                               &rows, nullptr, error)) {
                return fail();
            }
            std::vector<int32_t>& legacy = m_legacyBlocks[cycle];
            for (const SqlRow& row : rows) legacy.push_back(static_cast<int32_t>(row[0].number));
        }
        for (const int32_t index : m_legacyBlocks[cycle]) taken[index] = true;
        rows.clear();
        if (!m_server->Run("SELECT block_start FROM serial_lease WHERE scope = :scope AND "
                           "ledger_cycle = :cycle",
                           {Str("scope", scope), Int("cycle", cycle)}, &rows, nullptr, error)) {
            return fail();
        }
        for (const SqlRow& row : rows) taken[row[0].number / size] = true;
        std::vector<int32_t> free;
        for (int32_t step = 0; step < blocks; ++step) {
            const int32_t index = (first + step) % blocks;
            if (!taken[index] && UsableIn(index * size, size) > 0) free.push_back(index);
        }
        if (free.empty()) {
            ++cycle;  // every block of the cycle is given out: only now do numbers come round
            continue;
        }
        // Each lost race widens the spread: hundreds of stations started together would
        // otherwise keep meeting on the same few blocks.
        const size_t window = std::min<size_t>(free.size(), static_cast<size_t>(LeaseSpread)
                                                                << std::min(attempt, 12));
        const int32_t index = attempt == 0 ? free[0] : free[spread() % window];
        const int64_t now = NowMs();
        rows.clear();
        if (!m_server->Run("INSERT INTO serial_lease (scope, ledger_cycle, block_start, "
                           "block_size, station, leased_at_ms) VALUES (:scope, :cycle, :start, "
                           ":size, :station, :now) ON CONFLICT DO NOTHING RETURNING block_start",
                           {Str("scope", scope), Int("cycle", cycle), Int("start", index * size),
                            Int("size", size), Str("station", m_settings.identity.station),
                            Int("now", now)},
                           &rows, nullptr, error)) {
            return fail();
        }
        if (rows.empty()) continue;
        // The server gave it; a crash before the journal keeps it only loses the block.
        std::lock_guard lock(m_journalLock);
        if (!OpenJournal(error)) return false;
        bool kept = m_journal->Run("INSERT INTO serial_lease (scope, ledger_cycle, block_start, "
                                   "block_size, leased_at_ms) VALUES (:scope, :cycle, :start, "
                                   ":size, :now)",
                                   {Str("scope", scope), Int("cycle", cycle),
                                    Int("start", index * size), Int("size", size), Int("now", now)},
                                   nullptr, nullptr, error);
        if (!kept) {
            error = "cannot keep the leased block in the journal: " + error;
            return false;
        }
        Block block;
        block.cycle = cycle;
        block.start = index * size;
        block.size = size;
        block.used.assign(static_cast<size_t>(size), false);
        block.unused = UsableIn(block.start, size);
        std::lock_guard blocks(m_blocksLock);
        m_blocks.push_back(std::move(block));
        m_hint = (index * size + size) & 0xFFFF;
        return true;
    }
    error = "no free block of serial numbers after " + std::to_string(LeaseAttempts) + " attempts";
    return false;
}

bool LineRecord::ForwardBatch(bool& more, std::string& error) {
    more = false;
    if (!m_reader || !m_reader->Healthy()) {
        std::error_code missing;
        if (!std::filesystem::exists(m_settings.journalFile, missing)) return true;
        m_reader = SqliteSession::Open(m_settings.journalFile, error);
        if (!m_reader) return false;
    }
    std::vector<SqlRow> rows;
    if (!m_reader->Run(JournalBatchSql, {Int("limit", BatchRows)}, &rows, nullptr, error)) {
        // A journal made by an older version has no queue yet: nothing to send.
        if (error.find("no such table") != std::string::npos) {
            error.clear();
            return true;
        }
        return false;
    }
    if (rows.empty()) return true;
    if (m_journalId.empty()) {
        std::vector<SqlRow> identity;
        if (!m_reader->Run("SELECT journal_id FROM journal_identity", {}, &identity, nullptr,
                           error)) {
            return false;
        }
        if (identity.empty()) {
            error = "records.db names no journal identity";
            return false;
        }
        m_journalId = identity[0][0].text;
    }
    if (!EnsureLineSchema(error)) {
        if (m_server && !m_server->Healthy()) DropServer();
        return false;
    }
    static const std::vector<const char*> names = {
        "version", "scope",         "station",     "slot",           "port_path",
        "loader_version", "stage",  "started_at_ms", "ended_at_ms",  "result",
        "fail_step", "serial_number", "serial16",  "ledger_cycle",   "firmware_crc32",
        "firmware_length", "tool_version", "fail_detail"};
    const std::string json = JsonRecords(rows, 1, names, "local_id");
    if (!m_server->Run(ForwardJobsSql, {Str("rows", json), Str("journal_id", m_journalId)},
                       nullptr, nullptr, error)) {
        if (!m_server->Healthy()) DropServer();
        return false;
    }
    // Only the version sent leaves the queue: a completion written meanwhile goes next time.
    std::lock_guard lock(m_journalLock);
    if (!OpenJournal(error)) return false;
    bool done = m_journal->Run("BEGIN IMMEDIATE", {}, nullptr, nullptr, error);
    for (size_t index = 0; index < rows.size() && done; ++index) {
        done = m_journal->Run(JournalUnqueueSql,
                              {Int("id", rows[index][0].number),
                               Int("version", rows[index][1].number)},
                              nullptr, nullptr, error);
    }
    if (done) done = m_journal->Run("COMMIT", {}, nullptr, nullptr, error);
    if (!done) {
        std::string ignored;
        m_journal->Run("ROLLBACK", {}, nullptr, nullptr, ignored);
        return false;
    }
    more = rows.size() == static_cast<size_t>(BatchRows);
    return true;
}

// The station's panel and counters, as the station itself wrote them to its journal: panel
// rows when they changed, the counters at least once a second (their heard_at_ms tells the
// supervisor the station is alive).
bool LineRecord::ForwardPanels(std::string& error) {
    if (!m_reader) return true;
    const std::string& station = m_settings.identity.station;
    std::vector<SqlRow> rows;
    if (!m_reader->Run("SELECT slot, station, slot, colour, line1, line2, updated_at_ms FROM "
                       "station_panel WHERE station = :station ORDER BY slot",
                       {Str("station", station)}, &rows, nullptr, error)) {
        // A journal no station has written yet since an older version: nothing to show.
        if (error.find("no such table") == std::string::npos) return false;
        error.clear();
        return true;
    }
    std::vector<SqlRow> changed;
    for (SqlRow& row : rows) {
        const auto found = m_panelSent.find(static_cast<int32_t>(row[0].number));
        if (found == m_panelSent.end() || found->second != row[6].number) {
            changed.push_back(std::move(row));
        }
    }
    if (!changed.empty()) {
        if (!EnsureLineSchema(error)) return false;
        const std::string json = JsonRecords(
            changed, 1, {"station", "slot", "colour", "line1", "line2", "updated_at_ms"});
        if (!m_server->Run(ForwardPanelSql, {Str("rows", json)}, nullptr, nullptr, error)) {
            return false;
        }
        for (const SqlRow& row : changed) {
            m_panelSent[static_cast<int32_t>(row[0].number)] = row[6].number;
        }
    }
    rows.clear();
    if (!m_reader->Run("SELECT total, succeeded, failed, language FROM station_status WHERE "
                       "station = :station",
                       {Str("station", station)}, &rows, nullptr, error)) {
        return false;
    }
    if (rows.empty()) return true;
    const std::string status = std::to_string(rows[0][0].number) + "/" +
                               std::to_string(rows[0][1].number) + "/" +
                               std::to_string(rows[0][2].number) + "/" + rows[0][3].text;
    const int64_t now = NowMs();
    if (status == m_statusSent && now - m_statusSentAtMs < StatusEveryMs) return true;
    if (!EnsureLineSchema(error)) return false;
    if (!m_server->Run(ForwardStatusSql,
                       {Str("station", station), Int("total", rows[0][0].number),
                        Int("succeeded", rows[0][1].number), Int("failed", rows[0][2].number),
                        Str("language", rows[0][3].text), Int("heard_at_ms", now)},
                       nullptr, nullptr, error)) {
        return false;
    }
    m_statusSent = status;
    m_statusSentAtMs = now;
    return true;
}

bool LineRecord::Forward(std::string& error) {
    error.clear();
    std::lock_guard server(m_serverLock);
    for (bool more = true; more;) {
        if (!ForwardBatch(more, error)) return false;
    }
    return true;
}

void LineRecord::NoteForwarding(bool ok, const std::string& error) {
    if (ok == m_forwardError.empty() && (ok || error == m_forwardError)) return;
    if (ok) {
        std::fprintf(stderr, "mptool: the line's server takes the record again\n");
    } else {
        std::fprintf(stderr,
                     "mptool: the line's server does not take the record (rows wait in %s): %s\n",
                     m_settings.journalFile.c_str(), error.c_str());
    }
    std::fflush(stderr);
    m_forwardError = ok ? std::string() : (error.empty() ? "failed" : error);
}

// Numbers to hold at least: half a block, or what the station uses in LeaseAheadSeconds at
// its recent pace, so a station that burns fast takes its next blocks early enough.
int32_t LineRecord::WantAhead() const {
    return std::max(m_lineBlockSize.load() / 2, m_wantAhead.load());
}

// Under m_serverLock: blocks until the station holds WantAhead() numbers. false: the server
// gave none (error says why).
bool LineRecord::TopUpLease(std::string& error) {
    for (int taken = 0; taken < 16; ++taken) {
        int32_t wanted = -1;
        {
            std::lock_guard blocks(m_blocksLock);
            // A station that has never numbered a mouse (fixed numbers) takes no block.
            if (m_hint >= 0 && Unused() < WantAhead()) wanted = m_hint;
        }
        if (wanted < 0) return true;
        if (!LeaseBlock(wanted, error)) return false;
    }
    return true;
}

void LineRecord::Background() {
    int pauseMs = ForwardPauseMs;
    auto pacedAt = std::chrono::steady_clock::now();
    int64_t pacedCount = m_grantCount.load();
    double pace = 0;  // numbers a second, smoothed
    for (;;) {
        {
            std::unique_lock lock(m_wakeLock);
            m_wake.wait_for(lock, std::chrono::milliseconds(pauseMs),
                            [this] { return m_stop || m_leaseWanted; });
            if (m_stop) return;
            m_leaseWanted = false;
        }
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - pacedAt).count();
        if (seconds >= 0.5) {
            const int64_t count = m_grantCount.load();
            pace = 0.5 * pace + 0.5 * static_cast<double>(count - pacedCount) / seconds;
            pacedCount = count;
            pacedAt = now;
            m_wantAhead.store(static_cast<int32_t>(std::min(pace * LeaseAheadSeconds, 32768.0)));
        }
        std::string error;
        bool ok = true;
        {
            std::lock_guard server(m_serverLock);
            // Numbers first, then rows: between batches the slots' need for numbers goes ahead.
            ok = TopUpLease(error);
            for (bool more = ok; more;) {
                ok = ForwardBatch(more, error);
                if (ok && more) ok = TopUpLease(error);
            }
            if (ok) ok = ForwardPanels(error);
            if (!ok && m_server && !m_server->Healthy()) DropServer();
        }
        NoteForwarding(ok, error);
        pauseMs = ok ? ForwardPauseMs
                     : std::min(pauseMs < RetryPauseMs ? RetryPauseMs : pauseMs * 2,
                                RetryPauseMaxMs);
    }
}

bool LineRecord::ListJobs(const JobFilter& filter, std::vector<JobRow>& out, std::string& error) {
    error.clear();
    out.clear();
    std::string forwarding;
    Forward(forwarding);
    std::lock_guard server(m_serverLock);
    if (!EnsureLineSchema(error)) {
        if (m_server && !m_server->Healthy()) DropServer();
        return false;
    }
    auto optionalInt = [](const std::optional<int64_t>& value) {
        return value ? SqlValue::Int(*value) : SqlValue::NullInt();
    };
    std::vector<SqlRow> rows;
    if (!m_server->Run(ListJobsSql,
                       {{"from_ms", optionalInt(filter.fromMs), true},
                        {"to_ms", optionalInt(filter.toMs), true},
                        Str("station", filter.station)},
                       &rows, nullptr, error)) {
        if (!m_server->Healthy()) DropServer();
        return false;
    }
    for (const SqlRow& row : rows) out.push_back(ListedJob(row));
    return true;
}

bool LineRecord::ReadBacklog(Backlog& backlog, std::string& error) {
    return ReadJournalBacklog(m_settings.journalFile, backlog, error);
}

}  // namespace record

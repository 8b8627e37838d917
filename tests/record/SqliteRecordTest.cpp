/*
 * Tests the SQLite-backed production record through IProductionRecord. Each test opens stores over
 * a records.db in a fresh TempDir with OpenSqlite, begins jobs built by Start to be granted
 * serials, finishes them, and reads the result back through Rows or straight from the file with
 * SqliteRows. The tests cover the shared ledger cases, upgrading an earlier file, jobs kept out of
 * the ledger, per-scope ledgers, a new cycle, threads and processes sharing one file, a failed
 * commit and a lost connection. SessionBetween and RecordBetween put a real SQLite session inside
 * a SqlRecord so a test can run its own SQL before each statement, or make the connection look
 * lost.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record/LedgerCases.h"
#include "record/RecordSettings.h"
#include "record/RecordStatements.h"
#include "record/SqlRecord.h"
#include "record/SqliteRows.h"
#include "record/SqliteSession.h"
#include "support/TempDir.h"

namespace {

using namespace record;

// Only the file and the identity are set. Station and scope both default to "st1", so stores
// opened with the defaults share one ledger scope.
std::unique_ptr<IProductionRecord> OpenSqlite(const std::filesystem::path& file,
                                              const std::string& station = "st1",
                                              const std::string& scope = "st1") {
    RecordSettings settings;
    settings.sqliteFile = file;
    settings.identity = {station, scope};
    return OpenProductionRecord(settings);
}

// Slot is counted from zero here and reads back one higher in the row (slot 4 is stored as 5). The
// default Reserve is the mode that takes a number from the ledger. The CRC and length are checked
// again when the row is read back.
JobStart Start(int32_t proposed, int slot = 0, SerialUse use = SerialUse::Reserve) {
    JobStart start;
    start.startedAtMs = NowMs();
    start.slot = slot;
    start.portPath = "usb-1.2";
    start.loaderVersion = "1.07";
    start.proposedSerial = proposed;
    start.serialUse = use;
    start.firmwareCrc32 = 0xCAFEF00D;
    start.firmwareLength = 11776;
    start.toolVersion = "2.2";
    return start;
}

// An empty filter lists every job. A failed list is only an EXPECT, so the caller gets an empty
// vector and the test goes on.
std::vector<JobRow> Rows(IProductionRecord& store) {
    std::vector<JobRow> rows;
    std::string error;
    EXPECT_TRUE(store.ListJobs({}, rows, error)) << error;
    return rows;
}

class SqliteLedger : public ::testing::TestWithParam<record_test::LedgerCase> {};

// Each shared case gets its own new file. The factory lets the case open the store itself, as
// often as it needs.
TEST_P(SqliteLedger, GrantsTheNumberTheRuleAllows) {
    TempDir dir;
    record_test::RunLedgerCase(GetParam(), [&] { return OpenSqlite(dir / "records.db"); });
}

// The case's own name becomes the test's name, so it must be a name gtest accepts.
INSTANTIATE_TEST_SUITE_P(Cases, SqliteLedger, ::testing::ValuesIn(record_test::LedgerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SqliteRecord, RowHoldsTheJobAndIsCompletedByFinish) {
    TempDir dir;
    auto store = OpenSqlite(dir / "records.db", "Station A", "Line 3");
    std::string error;
    JobGrant grant;
    // Proposal 0x1235 is free and is granted as it stands; slot 4 is stored as 5.
    ASSERT_TRUE(store->BeginJob(Start(0x1235, 4), grant, error)) << error;

    std::vector<JobRow> rows = Rows(*store);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].station, "Station A");
    EXPECT_EQ(rows[0].scope, "Line 3");
    EXPECT_EQ(rows[0].slot, 5);
    EXPECT_EQ(rows[0].portPath, "usb-1.2");
    EXPECT_EQ(rows[0].loaderVersion, "1.07");
    EXPECT_EQ(rows[0].stage, "normal");
    EXPECT_EQ(rows[0].serial, 0x1235);
    // serial16 equals the serial because the proposal is below 65536.
    EXPECT_EQ(rows[0].serial16, 0x1235);
    EXPECT_EQ(rows[0].ledgerCycle, 1);
    EXPECT_EQ(rows[0].firmwareCrc32, 0xCAFEF00Du);
    EXPECT_EQ(rows[0].firmwareLength, 11776u);
    // A begun row has no end time and no result until FinishJob.
    EXPECT_FALSE(rows[0].endedAtMs) << "a begun job reads as started, not finished";

    ASSERT_TRUE(store->FinishJob(grant.rowId, JobResult::Failed, "Read back fail", 1234567, error));
    rows = Rows(*store);
    EXPECT_EQ(rows[0].endedAtMs, 1234567);
    EXPECT_EQ(rows[0].result, "failed");
    EXPECT_EQ(rows[0].failStep, "Read back fail");
    // The row already carries its end and result, so a second finish is refused.
    EXPECT_FALSE(store->FinishJob(grant.rowId, JobResult::Success, "", 1, error))
        << "a finished row is never rewritten";
    // An id that no row has is refused too.
    EXPECT_FALSE(store->FinishJob(grant.rowId + 100, JobResult::Success, "", 1, error));
}

// A records.db made before rows carried the failure's detail: the table exactly as that
// version made it, with one finished row.
constexpr const char* TableWithoutFailDetail = R"(
CREATE TABLE production_job (
  id              INTEGER PRIMARY KEY,
  scope           TEXT    NOT NULL,
  station         TEXT    NOT NULL,
  slot            INTEGER NOT NULL CHECK (slot BETWEEN 1 AND 16),
  port_path       TEXT    NOT NULL,
  loader_version  TEXT    NOT NULL,
  stage           TEXT    NOT NULL CHECK (stage IN ('normal', 'erase')),
  started_at_ms   BIGINT  NOT NULL,
  ended_at_ms     BIGINT,
  result          TEXT    CHECK (result IN ('success', 'failed', 'stopped')),
  fail_step       TEXT    NOT NULL DEFAULT '',
  serial_number   BIGINT,
  serial16        INTEGER CHECK (serial16 BETWEEN 0 AND 65535),
  ledger_cycle    INTEGER CHECK (ledger_cycle >= 1),
  firmware_crc32  BIGINT  NOT NULL,
  firmware_length INTEGER NOT NULL,
  tool_version    TEXT    NOT NULL,
  CHECK (ledger_cycle IS NULL OR
         (serial16 IS NOT NULL AND serial16 NOT IN (0, 4660, 43605, 65535))),
  CHECK ((ended_at_ms IS NULL) = (result IS NULL)),
  UNIQUE (scope, ledger_cycle, serial16)
);
CREATE INDEX production_job_started ON production_job (started_at_ms);
INSERT INTO production_job (scope, station, slot, port_path, loader_version, stage, started_at_ms,
  ended_at_ms, result, fail_step, serial_number, serial16, ledger_cycle, firmware_crc32,
  firmware_length, tool_version)
VALUES ('st1', 'st1', 1, '1-2', '0102', 'normal', 1, 2, 'failed', 'Erase fail', 5, 5, 1, 1, 11776,
  '1.0');
)";

// The earlier table is built straight through the SQLite C API and closed before the record opens
// the file. The record must then add fail_detail to it and keep the old row.
TEST(SqliteRecord, AnEarlierRecordsFileKeepsItsRowsAndGainsTheFailureDetail) {
    TempDir dir;
    const auto file = dir / "records.db";
    sqlite3* database = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(database, TableWithoutFailDetail, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(database);

    auto store = OpenSqlite(file);
    std::string error;
    JobGrant grant;
    ASSERT_TRUE(store->BeginJob(Start(5), grant, error)) << error;
    // The old row holds 5 in cycle 1 of scope st1, so proposal 5 moves on to 6.
    EXPECT_EQ(grant.serial, 6) << "the earlier row's number stays taken";
    // The last argument is the detail, which goes into the new column.
    ASSERT_TRUE(store->FinishJob(grant.rowId, JobResult::Failed, "Send data fail", 3, error,
                                 "write block 7: SetFeature: Connection timed out"))
        << error;

    const std::vector<JobRow> rows = Rows(*store);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].failStep, "Erase fail");
    EXPECT_EQ(rows[0].failDetail, "");
    EXPECT_EQ(rows[1].failDetail, "write block 7: SetFeature: Connection timed out");
    // A second program on the same file finds the column there and adds nothing.
    auto again = OpenSqlite(file);
    EXPECT_EQ(Rows(*again).size(), 2u);
    EXPECT_EQ(SqliteRows(file,
                         "SELECT count(*) FROM pragma_table_info('production_job') "
                         "WHERE name = 'fail_detail'"),
              "1\n");
}

// Fixed grants the proposal every time, None stores no serial at all, and only Reserve uses the
// ledger.
TEST(SqliteRecord, FixedAndErasingJobsStayOutOfTheLedger) {
    TempDir dir;
    auto store = OpenSqlite(dir / "records.db");
    std::string error;
    JobGrant grant;
    // With automatic increase off the operator's number repeats on purpose.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(store->BeginJob(Start(7, 0, SerialUse::Fixed), grant, error)) << error;
        EXPECT_EQ(grant.serial, 7);
    }
    // None: this row gets no serial, as rows[2] shows.
    ASSERT_TRUE(store->BeginJob(Start(7, 0, SerialUse::None), grant, error)) << error;
    // Only rows with a ledger cycle hold ledger numbers, so the two Fixed rows with 7 do not stop
    // Reserve from granting 7.
    ASSERT_TRUE(store->BeginJob(Start(7), grant, error)) << error;
    EXPECT_EQ(grant.serial, 7) << "numbers outside the ledger do not take ledger numbers";

    const std::vector<JobRow> rows = Rows(*store);
    ASSERT_EQ(rows.size(), 4u);
    // A Fixed row keeps its 16-bit number but belongs to no cycle.
    EXPECT_FALSE(rows[0].ledgerCycle);
    EXPECT_EQ(rows[0].serial16, 7);
    EXPECT_FALSE(rows[2].serial);
    EXPECT_EQ(rows[3].ledgerCycle, 1);
}

// Scope "line" has its own ledger apart from "st1", so both stores are granted 9. The inner block
// closes both stores before the file is opened again.
TEST(SqliteRecord, ScopesKeepTheirOwnLedgersAndTheFileOutlivesTheProgram) {
    TempDir dir;
    std::string error;
    JobGrant grant;
    {
        auto station = OpenSqlite(dir / "records.db", "st1", "st1");
        ASSERT_TRUE(station->BeginJob(Start(9), grant, error)) << error;
        auto line = OpenSqlite(dir / "records.db", "st2", "line");
        ASSERT_TRUE(line->BeginJob(Start(9), grant, error)) << error;
        EXPECT_EQ(grant.serial, 9);
    }
    // A lost or restored config.ini proposes 9 again: the file remembers.
    auto again = OpenSqlite(dir / "records.db", "st1", "st1");
    ASSERT_TRUE(again->BeginJob(Start(9), grant, error)) << error;
    // The reopened st1 store sees its earlier 9 in the file and moves on to 10.
    EXPECT_EQ(grant.serial, 10);
}

// After 1 is granted, the insert fills 2 through 65534 in cycle 1, leaving out 4660 and 43605,
// which the table's CHECK refuses. That is 65533 − 2 = 65531 rows, plus the first job, for 65532
// in cycle 1.
TEST(SqliteRecord, NewCycleOnlyWhenTheWholeRangeIsTaken) {
    TempDir dir;
    auto store = OpenSqlite(dir / "records.db");
    std::string error;
    JobGrant grant;
    ASSERT_TRUE(store->BeginJob(Start(1), grant, error)) << error;
    // Every other number of the cycle, written straight into the file.
    SqliteRows(dir / "records.db", R"(
        WITH RECURSIVE n(s) AS (SELECT 2 UNION ALL SELECT s + 1 FROM n WHERE s < 65534)
        INSERT INTO production_job (scope, station, slot, port_path, loader_version, stage,
          started_at_ms, serial_number, serial16, ledger_cycle, firmware_crc32,
          firmware_length, tool_version)
        SELECT 'st1', 'st1', 1, '', '', 'normal', 0, s, s, 1, 0, 0, ''
        FROM n WHERE s NOT IN (4660, 43605))");
    // 300 is taken in cycle 1 and that cycle has no free number left, so cycle 2 begins and grants
    // 300. The next job gets 301, which leaves 2 rows in cycle 2.
    ASSERT_TRUE(store->BeginJob(Start(300), grant, error)) << error;
    EXPECT_EQ(grant.serial, 300);
    ASSERT_TRUE(store->BeginJob(Start(300), grant, error)) << error;
    EXPECT_EQ(grant.serial, 301);
    EXPECT_EQ(SqliteRows(dir / "records.db",
                         "SELECT ledger_cycle, COUNT(*) FROM production_job GROUP BY ledger_cycle"),
              "1|65532\n2|2\n");
}

// Three stores in one scope with 16 threads each, every thread running 3 jobs: 144 rows, and no
// 16-bit number may appear twice.
TEST(SqliteRecord, StationsSharingAFileNeverShareANumber) {
    TempDir dir;
    constexpr int Stations = 3, Slots = 16, JobsPerSlot = 3;
    std::vector<std::unique_ptr<IProductionRecord>> stations;
    for (int s = 0; s < Stations; ++s) {
        stations.push_back(OpenSqlite(dir / "records.db", "st" + std::to_string(s), "line"));
    }
    std::vector<std::thread> slots;
    std::vector<std::string> failures(Stations * Slots);
    for (int s = 0; s < Stations; ++s) {
        for (int slot = 0; slot < Slots; ++slot) {
            slots.emplace_back([&, s, slot] {
                for (int job = 0; job < JobsPerSlot; ++job) {
                    JobGrant grant;
                    // Each thread writes only its own failures entry, so no lock is needed.
                    std::string& error = failures[s * Slots + slot];
                    // Every station starts at the same number, as after a copied config.ini.
                    if (!stations[s]->BeginJob(Start(1 + slot + job * Slots, slot), grant, error) ||
                        !stations[s]->FinishJob(grant.rowId, JobResult::Success, "", NowMs(),
                                                error)) {
                        // The first failure ends that thread's jobs and leaves its error for the
                        // check after the join.
                        return;
                    }
                }
            });
        }
    }
    for (std::thread& slot : slots) slot.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");

    std::set<int32_t> numbers;
    const std::vector<JobRow> rows = Rows(*stations[0]);
    for (const JobRow& row : rows) {
        // insert returns false for a number already in the set, which means it was granted twice.
        EXPECT_TRUE(numbers.insert(*row.serial16).second) << "serial " << *row.serial16 << " twice";
        EXPECT_EQ(row.result, "success");
    }
    EXPECT_EQ(rows.size(), static_cast<size_t>(Stations * Slots * JobsPerSlot));
}

// A station's first run: every slot opens the new file at the same moment, and the switch to
// write-ahead logging must not turn any of them away as "database is locked".
TEST(SqliteRecord, SlotsOpeningANewFileTogetherAllGetTheirRow) {
    // Every round uses a new file, so the race to create the file and switch it to write-ahead
    // logging happens eight times.
    TempDir dir;
    constexpr int Rounds = 8, Stations = 4, Slots = 8;
    for (int round = 0; round < Rounds; ++round) {
        const std::filesystem::path file = dir / ("records" + std::to_string(round) + ".db");
        std::vector<std::unique_ptr<IProductionRecord>> stations;
        for (int s = 0; s < Stations; ++s)
            stations.push_back(OpenSqlite(file, "st" + std::to_string(s), "line"));
        // The latch holds all 32 threads until the last one arrives, so every first BeginJob
        // starts together.
        std::latch ready(Stations * Slots);
        std::vector<std::string> failures(Stations * Slots);
        std::vector<std::thread> slots;
        for (int s = 0; s < Stations; ++s) {
            for (int slot = 0; slot < Slots; ++slot) {
                slots.emplace_back([&, s, slot] {
                    ready.arrive_and_wait();
                    JobGrant grant;
                    // The result is not checked here; a refusal shows as a non-empty error string
                    // after the join.
                    stations[s]->BeginJob(Start(1 + slot, slot), grant, failures[s * Slots + slot]);
                });
            }
        }
        for (std::thread& slot : slots) slot.join();
        for (const std::string& failure : failures) EXPECT_EQ(failure, "") << "round " << round;
        // Every thread's BeginJob must have left its row: 4 × 8 = 32.
        EXPECT_EQ(Rows(*stations[0]).size(), static_cast<size_t>(Stations * Slots))
            << "round " << round;
    }
}

// A full disk shows at COMMIT: the row and its number were never stored, so the job must not
// go ahead with them (the mouse would carry a number no row holds, and the next job would be
// granted it again). The disk is made full by a file-size limit at the log's present size.
TEST(SqliteRecord, ACommitThatFailsGrantsNothing) {
    TempDir dir;
    const std::filesystem::path file = dir / "records.db";
    auto store = OpenSqlite(file);
    std::string error;
    JobGrant first;
    // The first job puts the file into write-ahead logging, which creates the "-wal" file whose
    // size sets the limit below.
    ASSERT_TRUE(store->BeginJob(Start(1), first, error)) << error;

    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct sigaction quiet {
    }, previous{};
    quiet.sa_handler = SIG_IGN;  // a write past the limit fails with EFBIG instead of a signal
    ASSERT_EQ(sigaction(SIGXFSZ, &quiet, &previous), 0);
    rlimit full = before;
    // With the limit at the log's present size, any write that grows the log fails, so the next
    // commit cannot be stored.
    full.rlim_cur = static_cast<rlim_t>(std::filesystem::file_size(file.string() + "-wal"));
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    JobGrant second;
    const bool granted = store->BeginJob(Start(2), second, error);
    // The limit and the old handler are put back before any assertion, so a failing check cannot
    // leave the process limited.
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(granted) << "granted " << second.serial << " on a full disk";
    EXPECT_NE(error, "");
    JobGrant third;
    // The failed job left no row, so its number 2 is granted again.
    ASSERT_TRUE(store->BeginJob(Start(2), third, error)) << error;
    EXPECT_EQ(third.serial, 2) << "the number of the lost row is still free";
    EXPECT_EQ(Rows(*store).size(), 2u);
}

// A session of the station's own file that a test can get between the record and the store.
class SessionBetween : public SqlSession {
public:
    using BeforeRun =
        std::function<void(SqlSession& real, const char* sql, const std::vector<SqlParam>& params)>;
    // lost is held by reference, so its owner must outlive the session; RecordBetween keeps it
    // beside the record.
    SessionBetween(std::unique_ptr<SqlSession> real, BeforeRun before, const bool& lost)
        : m_real(std::move(real)), m_before(std::move(before)), m_lost(lost) {}
    // Once lost is seen, m_dead latches, so this session keeps failing even after the flag is
    // cleared. Otherwise the hook runs first and the real session runs the statement.
    bool Run(const char* sql, const std::vector<SqlParam>& params, std::vector<SqlRow>* rows,
             int64_t* changed, std::string& error) override {
        if (m_lost || m_dead) {
            m_dead = true;  // a connection once lost stays lost
            error = "server closed the connection unexpectedly";
            return false;
        }
        // The hook gets the real session, so any statements it runs reach the file before the
        // record's own statement does.
        if (m_before) m_before(*m_real, sql, params);
        return m_real->Run(sql, params, rows, changed, error);
    }
    const char* BeginWriteSql() const override { return m_real->BeginWriteSql(); }
    const char* IdColumnSql() const override { return m_real->IdColumnSql(); }
    // Turns false for good once the session has failed as lost.
    bool Healthy() const override { return !m_dead && m_real->Healthy(); }

private:
    std::unique_ptr<SqlSession> m_real;
    BeforeRun m_before;
    const bool& m_lost;
    bool m_dead = false;
};

// The members are declared in the order lost, sessionsOpened, record, so both are initialised
// before the SqlRecord is built. The factory captures this and reads them, including lost, which
// it hands to each SessionBetween by reference.
struct RecordBetween {
    RecordBetween(const std::filesystem::path& file, SessionBetween::BeforeRun before = {})
        : record(
              {"st1", "line"}, "test",
              [this, file, before](std::string& error) {
                  // Counts every session the record asks for, so a test can see when a new one
                  // replaced a dead one.
                  ++sessionsOpened;
                  std::unique_ptr<SqlSession> real = SqliteSession::Open(file, error);
                  // On failure an empty pointer goes back to the record, with the error
                  // SqliteSession::Open wrote.
                  if (!real) return std::unique_ptr<SqlSession>();
                  return std::unique_ptr<SqlSession>(
                      std::make_unique<SessionBetween>(std::move(real), before, lost));
              },
              1) {}
    bool lost = false;
    int sessionsOpened = 0;
    SqlRecord record;
};

// On a line's server another station can take the number this one found free before this
// one's row is in: the row is then not written, and the number is not granted twice.
TEST(SqliteRecord, ANumberTakenBetweenTheLookAndTheRowIsNotGrantedTwice) {
    TempDir dir;
    bool stolen = false;
    RecordBetween between(dir / "records.db", [&](SqlSession& real, const char* sql,
                                                  const std::vector<SqlParam>& params) {
        // sql is compared as a pointer, so only the InsertJobSql constant itself matches, and
        // stolen makes the hook act only once.
        if (sql != InsertJobSql || stolen) return;
        stolen = true;
        // The same row goes in first under station st2, taking the number the record just found
        // free, so the record's own insert meets the UNIQUE constraint.
        std::vector<SqlParam> other = params;
        for (SqlParam& param : other) {
            if (std::string_view(param.name) == "station") param.value = SqlValue::Str("st2");
        }
        std::string error;
        std::vector<SqlRow> rows;
        // A failed ASSERT here returns only from the hook, not from the test.
        ASSERT_TRUE(real.Run(sql, other, &rows, nullptr, error)) << error;
    });
    std::string error;
    JobGrant grant;
    ASSERT_TRUE(between.record.BeginJob(Start(5), grant, error)) << error;
    ASSERT_TRUE(stolen);

    // The record must notice the clash and grant a higher number than the stolen 5.
    EXPECT_GT(grant.serial, 5);
    const std::vector<JobRow> rows = Rows(between.record);
    ASSERT_EQ(rows.size(), 2u);
    for (const JobRow& row : rows) {
        if (row.station == "st2") {
            EXPECT_EQ(row.serial16, 5);
        } else {
            // The record's row is the one whose id and number were granted.
            EXPECT_EQ(row.id, grant.rowId);
            EXPECT_EQ(row.serial16, grant.serial);
        }
    }
}

// A connection that was lost goes back into no pool: the next job opens a new one instead of
// failing on the dead one for ever.
TEST(SqliteRecord, ALostConnectionIsNotUsedAgain) {
    TempDir dir;
    RecordBetween between(dir / "records.db");
    std::string error;
    JobGrant grant;
    ASSERT_TRUE(between.record.BeginJob(Start(1), grant, error)) << error;
    EXPECT_EQ(between.sessionsOpened, 1);

    // The FinishJob goes through a session that now reports the connection lost.
    between.lost = true;
    EXPECT_FALSE(between.record.FinishJob(grant.rowId, JobResult::Success, "", NowMs(), error));
    between.lost = false;
    // lost is cleared, but the old session stays dead, so this can only succeed on a newly opened
    // session; sessionsOpened shows there were two.
    EXPECT_TRUE(between.record.FinishJob(grant.rowId, JobResult::Success, "", NowMs(), error))
        << error;
    EXPECT_EQ(between.sessionsOpened, 2);
    ASSERT_EQ(Rows(between.record).size(), 1u);
    EXPECT_TRUE(Rows(between.record)[0].endedAtMs.has_value());
}

// The connections of one process to one file write in turn, first come first served: none of
// them waits in SQLite's busy wait, which is no queue (a waiter can lose every round until its
// timeout, "database is locked", while slow commits keep the others' turns long). A timeout
// far shorter than the whole round's writing shows a waiter that was not served in turn.
TEST(SqliteRecord, SlotsOfOneProcessWriteInTurnWithoutTheBusyWait) {
    TempDir dir;
    const std::filesystem::path file = dir / "records.db";
    constexpr int Stations = 4, Slots = 8, Jobs = 3;
    std::vector<std::unique_ptr<IProductionRecord>> stations;
    for (int s = 0; s < Stations; ++s) {
        RecordSettings settings;
        settings.sqliteFile = file;
        settings.identity = {"st" + std::to_string(s), "line"};
        // At 1000 ms, any thread left to the busy wait while 96 jobs write in turn would run out
        // of time and report "database is locked".
        settings.sqliteBusyTimeoutMs = 1000;
        stations.push_back(OpenProductionRecord(settings));
    }
    JobGrant first;
    std::string error;
    // One job first, so the switch to write-ahead logging is done before the threads race.
    ASSERT_TRUE(stations[0]->BeginJob(Start(1), first, error)) << error;  // the file in WAL mode
    std::latch ready(Stations * Slots);
    std::vector<std::string> failures(Stations * Slots);
    std::vector<std::thread> slots;
    for (int s = 0; s < Stations; ++s) {
        for (int slot = 0; slot < Slots; ++slot) {
            slots.emplace_back([&, s, slot] {
                ready.arrive_and_wait();
                // A slot stops at its first error, which stays in its failures entry for the check
                // after the join.
                for (int job = 0; job < Jobs && failures[s * Slots + slot].empty(); ++job) {
                    JobGrant grant;
                    if (stations[s]->BeginJob(Start(1 + slot, slot), grant,
                                              failures[s * Slots + slot]))
                        stations[s]->FinishJob(grant.rowId, JobResult::Success, "", NowMs(),
                                               failures[s * Slots + slot]);
                }
            });
        }
    }
    for (std::thread& slot : slots) slot.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    // The first job plus 4 × 8 × 3 = 97 rows.
    EXPECT_EQ(Rows(*stations[0]).size(), static_cast<size_t>(1 + Stations * Slots * Jobs));
}

TEST(SqliteRecord, UnwritableFileFailsTheJobWithAReason) {
    TempDir dir;
    // A directory at the file's path makes opening it fail.
    std::filesystem::create_directory(dir / "records.db");  // a folder where the file belongs
    auto store = OpenSqlite(dir / "records.db");
    std::string error;
    JobGrant grant;
    EXPECT_FALSE(store->BeginJob(Start(1), grant, error));
    // The error must name the file, so an operator can find it.
    EXPECT_NE(error.find("records.db"), std::string::npos) << error;
}

// A station killed at any moment (kill -9 between any two instructions) leaves a file that
// is whole, every number it handed out still in a row, and none of them handed out again.
TEST(SqliteRecord, KilledStationLeavesAConsistentFileAndNoNumberComesBack) {
    TempDir dir;
    const std::filesystem::path file = dir / "records.db";
    std::set<int32_t> handedOut;
    for (int round = 0; round < 4; ++round) {
        // The child writes each granted serial into this pipe, and the parent counts it as handed
        // out.
        int reports[2];
        ASSERT_EQ(pipe(reports), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never returns into the test: it loops until it is killed, or exits with 3, 4
        // or 5 when a call fails.
        if (child == 0) {
            close(reports[0]);
            auto store = OpenSqlite(file);
            std::string error;
            for (int32_t proposal = 1;; ++proposal) {
                JobGrant grant;
                // A serial is written only after BeginJob has committed it.
                if (!store->BeginJob(Start(proposal), grant, error)) _exit(3);
                // Only now may the number go to a mouse: tell the parent it is out.
                if (write(reports[1], &grant.serial, sizeof grant.serial) != sizeof grant.serial)
                    _exit(4);
                if (!store->FinishJob(grant.rowId, JobResult::Success, "", NowMs(), error))
                    _exit(5);
            }
        }
        close(reports[1]);
        int32_t serial = 0;
        // The parent waits for 10, 17, 24 and then 31 serials in rounds 0 to 3 before killing, so
        // the kill comes at a different point each round.
        for (int i = 0; i < 10 + round * 7; ++i) {
            ASSERT_EQ(read(reports[0], &serial, sizeof serial),
                      static_cast<ssize_t>(sizeof serial));
            handedOut.insert(serial);
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        while (read(reports[0], &serial, sizeof serial) == sizeof serial) handedOut.insert(serial);
        close(reports[0]);
        // A child that exited by itself failed a call; it must have died by the signal.
        ASSERT_TRUE(WIFSIGNALED(status))
            << "the child ended on its own with " << WEXITSTATUS(status);

        // The file must pass SQLite's integrity check after every kill.
        EXPECT_EQ(SqliteRows(file, "PRAGMA integrity_check"), "ok\n");
        auto store = OpenSqlite(file);
        std::set<int32_t> inRows;
        // No 16-bit number may appear in two rows.
        for (const JobRow& row : Rows(*store)) {
            EXPECT_TRUE(inRows.insert(*row.serial16).second)
                << "serial " << *row.serial16 << " twice";
        }
        // Every serial the child reported, in this round or an earlier one, must be in a row.
        for (int32_t number : handedOut)
            EXPECT_TRUE(inRows.count(number)) << "no row holds " << number;
        // The restarted station proposes 1 again, as a lost config.ini would.
        JobGrant grant;
        std::string error;
        // The restarted store proposes 1 again, and the grant must be a number no row holds.
        // handedOut grows across rounds on the same file.
        ASSERT_TRUE(store->BeginJob(Start(1), grant, error)) << error;
        EXPECT_FALSE(inRows.count(grant.serial)) << grant.serial << " was handed out again";
        handedOut.insert(grant.serial);
    }
}

}  // namespace

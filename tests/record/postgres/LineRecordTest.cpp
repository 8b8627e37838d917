// A line station's record against a real server: its lease outlives kill -9 and the server's
// absence, older servers and records.db files upgrade in place, and the panels it publishes
// reach the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "record/RecordStatements.h"
#include "record/SqliteSession.h"
#include "record/postgres/LineSupport.h"

namespace {

using namespace line_test;

// The station burns five mice, is killed (-9) in the middle of its sixth, and is started
// again while the server is stopped: it burns on from the block its journal holds and gives
// none of the killed run's numbers again.
TEST(LineRecord, KilledStationStartedWithoutItsServerNeverReissuesANumber) {
    Folder folder;
    const std::string line = "killed-" + std::to_string(getpid());
    const auto settings = LineSettings("st-killed", line, folder.Journal("st-killed"));
    int numbers[2];
    ASSERT_EQ(pipe(numbers), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        close(numbers[0]);
        auto station = record::OpenProductionRecord(settings);
        for (int job = 0; job < 6; ++job) {
            record::JobGrant grant;
            std::string error;
            if (!station->BeginJob(Start(1 + job), grant, error)) _exit(1);
            const int32_t value = grant.serial;
            if (write(numbers[1], &value, sizeof value) != sizeof value) _exit(1);
            if (job < 5) station->FinishJob(grant.rowId, record::JobResult::Success, "", 1, error);
        }
        raise(SIGKILL);
    }
    close(numbers[1]);
    std::set<int32_t> first;
    for (int32_t value = 0; read(numbers[0], &value, sizeof value) == sizeof value;) {
        first.insert(value);
    }
    close(numbers[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(first.size(), 6u);

    Server("MPTOOL_TEST_PG_STOP");
    std::set<int32_t> second;
    {
        auto station = record::OpenProductionRecord(settings);
        for (int job = 0; job < 6; ++job) {
            record::JobGrant grant;
            std::string error;
            ASSERT_TRUE(station->BeginJob(Start(1 + job), grant, error)) << error;
            EXPECT_FALSE(first.count(grant.serial)) << grant.serial << " given again";
            EXPECT_LT(grant.serial, 256) << "not from the block the journal holds";
            second.insert(grant.serial);
            ASSERT_TRUE(station->FinishJob(grant.rowId, record::JobResult::Success, "", 2, error));
        }
        Server("MPTOOL_TEST_PG_START");
        EXPECT_TRUE(WaitUntil([&] { return BacklogRows(*station) == 0; }));
    }
    EXPECT_EQ(second.size(), 6u);
    const std::string where = "FROM production_job WHERE scope = '" + line + "'";
    EXPECT_EQ(PsqlValue("SELECT count(*) " + where), "12");
    EXPECT_EQ(PsqlValue("SELECT count(*) " + where + " AND ended_at_ms IS NULL"), "1")
        << "the killed job reads as started, not finished";
}

// Two copies of one station on the same records.db: the file's own unique constraint keeps
// their numbers apart, and neither fails a job over it.
TEST(LineRecord, TwoProgramsOnOneRecordsFileNeverShareANumber) {
    Folder folder;
    const auto settings =
        LineSettings("st-twice", "twice-" + std::to_string(getpid()), folder.Journal("st-twice"));
    auto first = record::OpenProductionRecord(settings);
    auto second = record::OpenProductionRecord(settings);
    std::set<int32_t> numbers;
    for (int job = 0; job < 20; ++job) {
        record::JobGrant grant;
        std::string error;
        auto& station = job % 2 ? second : first;
        ASSERT_TRUE(station->BeginJob(Start(1 + job / 2), grant, error)) << error;
        EXPECT_TRUE(numbers.insert(grant.serial).second) << grant.serial << " twice";
    }
}

// A server and a records.db from before leases: both gain what they lack in place, the older
// rows stay, and no block touching a number the older rows hold is leased.
TEST(LineRecord, OlderServerAndRecordsUpgradeInPlace) {
    Folder folder;
    const std::string database = "older_" + std::to_string(getpid());
    PsqlValue("CREATE DATABASE " + database);
    ASSERT_EQ(PsqlValue("SELECT 'made'", database), "made");
    const std::string older = R"(CREATE TABLE production_job (id BIGSERIAL PRIMARY KEY,
      scope TEXT NOT NULL, station TEXT NOT NULL, slot INTEGER NOT NULL, port_path TEXT NOT NULL,
      loader_version TEXT NOT NULL, stage TEXT NOT NULL, started_at_ms BIGINT NOT NULL,
      ended_at_ms BIGINT, result TEXT, fail_step TEXT NOT NULL DEFAULT '', serial_number BIGINT,
      serial16 INTEGER, ledger_cycle INTEGER, firmware_crc32 BIGINT NOT NULL,
      firmware_length INTEGER NOT NULL, tool_version TEXT NOT NULL,
      UNIQUE (scope, ledger_cycle, serial16));
      INSERT INTO production_job (scope, station, slot, port_path, loader_version, stage,
        started_at_ms, ended_at_ms, result, serial_number, serial16, ledger_cycle,
        firmware_crc32, firmware_length, tool_version)
      SELECT 'L', 'old', 1, 'p', 'v', 'normal', 1, 2, 'success', n, n, 1, 0, 11776, 'old'
      FROM (VALUES (1), (2), (3), (261)) AS numbers(n);
      SELECT 'ok')";
    ASSERT_EQ(PsqlValue(older, database), "ok");
    // The station's records.db from when it kept its own ledger.
    const auto journal = folder.Journal("st-new");
    {
        record::RecordSettings own;
        own.sqliteFile = journal;
        own.identity = {"st-new", "st-new"};
        record::JobGrant grant;
        std::string error;
        ASSERT_TRUE(record::OpenProductionRecord(own)->BeginJob(Start(1), grant, error)) << error;
    }
    {
        auto station = record::OpenProductionRecord(
            LineSettings("st-new", "L", journal, 256, "dbname=" + database));
        record::JobGrant grant;
        std::string error;
        ASSERT_TRUE(station->BeginJob(Start(1), grant, error)) << error;
        EXPECT_EQ(grant.serial, 512) << "blocks 0 and 1 hold the older rows' numbers";
        ASSERT_TRUE(station->FinishJob(grant.rowId, record::JobResult::Success, "", 3, error));
        std::vector<record::JobRow> rows;
        ASSERT_TRUE(station->ListJobs({}, rows, error)) << error;
        EXPECT_EQ(rows.size(), 5u) << "the four older rows and the new one";
    }
    EXPECT_EQ(PsqlValue("SELECT count(*) FROM production_job WHERE local_id IS NOT NULL",
                        database),
              "1")
        << "the row from before the station joined the line stays in its records.db";
    PsqlValue("DROP DATABASE " + database);
    EXPECT_EQ(PsqlValue("SELECT count(*) FROM pg_database WHERE datname = '" + database + "'"),
              "0");
}

// What the station publishes of its panel in records.db reaches the server, and its counters
// carry the time they were heard.
TEST(LineRecord, PanelsReachTheServer) {
    Folder folder;
    const std::string station = "st-panel-" + std::to_string(getpid());
    const auto journal = folder.Journal(station);
    auto record = record::OpenProductionRecord(LineSettings(station, "panel", journal));
    std::string error;
    auto local = record::SqliteSession::Open(journal, error);
    ASSERT_TRUE(local) << error;
    for (const char* const* statement = record::SchemaSql; *statement; ++statement) {
        if (std::string(*statement).find("station_") != std::string::npos) {
            ASSERT_TRUE(local->Run(*statement, {}, nullptr, nullptr, error)) << error;
        }
    }
    auto publish = [&](const char* line1, int64_t at) {
        ASSERT_TRUE(local->Run(
            "INSERT INTO station_panel VALUES (:station, 3, 'green', :line1, 'SN:0001H', :at) "
            "ON CONFLICT (station, slot) DO UPDATE SET line1 = excluded.line1, updated_at_ms = "
            "excluded.updated_at_ms",
            {{"station", record::SqlValue::Str(station), false},
             {"line1", record::SqlValue::Str(line1), false},
             {"at", record::SqlValue::Int(at), true}},
            nullptr, nullptr, error))
            << error;
    };
    publish("Burning", 10);
    ASSERT_TRUE(local->Run("INSERT INTO station_status VALUES (:station, 7, 6, 1, 'en', 0)",
                           {{"station", record::SqlValue::Str(station), false}}, nullptr, nullptr,
                           error))
        << error;
    const std::string panel = "SELECT line1 FROM station_panel WHERE station = '" + station + "'";
    EXPECT_TRUE(WaitUntil([&] { return PsqlValue(panel) == "Burning"; }));
    publish("Successful", 20);
    EXPECT_TRUE(WaitUntil([&] { return PsqlValue(panel) == "Successful"; }));
    EXPECT_EQ(PsqlValue("SELECT total || '/' || succeeded || '/' || failed || '/' || language || "
                        "'/' || (heard_at_ms > 0) FROM station_status WHERE station = '" +
                        station + "'"),
              "7/6/1/en/true");
}

}  // namespace

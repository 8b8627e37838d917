// Against a real PostgreSQL server: run through tests/record/with-postgres.sh, which points
// libpq's standard variables at a throw-away cluster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record/LedgerCases.h"
#include "record/PostgresSession.h"
#include "record/RecordSettings.h"

namespace {

using namespace record;

// Each test takes scopes of its own, so the tests share one server without meeting.
std::string Unique(const std::string& name) {
    // The counter is shared by every call in the process and the pid tells concurrent test
    // processes apart, so Unique("line") in process 4321 gives "line-4321-1" and then
    // "line-4321-2".
    static int counter = 0;
    return name + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// The station and line become the record's identity, and the line is the scope that the ledger
// numbers within. connections is passed on as maxConnections.
std::unique_ptr<IProductionRecord> OpenLine(const std::string& station, const std::string& line,
                                            const std::string& connection = "",
                                            int connections = 2) {
    RecordSettings settings;
    settings.store = StoreKind::Postgres;
    settings.connection = connection;
    settings.identity = {station, line};
    settings.maxConnections = connections;
    return OpenProductionRecord(settings);
}

// Only the proposed serial and the slot vary between jobs. The start time is taken now, and the
// firmware and version fields are fixed values that the assertions compare against.
JobStart Start(int32_t proposed, int slot = 0) {
    JobStart start;
    start.startedAtMs = NowMs();
    start.slot = slot;
    start.portPath = "usb-3.1";
    start.loaderVersion = "1.07";
    start.proposedSerial = proposed;
    start.firmwareCrc32 = 0x12345678;
    start.firmwareLength = 11776;
    start.toolVersion = "2.2";
    return start;
}

// ON_ERROR_STOP=1 makes a failing statement give psql a nonzero exit, so true means every
// statement ran. The SQL is wrapped in double quotes, so it must contain none of its own.
bool Psql(const std::string& sql) {
    return std::system(("psql -q -v ON_ERROR_STOP=1 -c \"" + sql + "\" >/dev/null").c_str()) == 0;
}

class PostgresLedger : public ::testing::TestWithParam<record_test::LedgerCase> {};

// Each case gets a fresh line, so numbers granted by earlier cases cannot change which number the
// rule allows. The lambda lets the case open as many stores on that line as it needs.
TEST_P(PostgresLedger, GrantsTheNumberTheRuleAllows) {
    const std::string line = Unique("ledger");
    record_test::RunLedgerCase(GetParam(), [&] { return OpenLine("st", line); });
}

// The case's own name becomes the test name, so case names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PostgresLedger, ::testing::ValuesIn(record_test::LedgerCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PostgresRecord, AServerOfAnEarlierVersionGainsTheFailureDetail) {
    const std::string station = Unique("upgrade");
    // A table as the earlier version made it: the same, without the column.
    ASSERT_TRUE(OpenLine(station, station) != nullptr);
    std::string error;
    JobGrant grant;
    // The first row is written while the column still exists. Dropping the column afterwards
    // leaves a table shaped like the earlier version's, with a row already in it.
    ASSERT_TRUE(OpenLine(station, station)->BeginJob(Start(0x1235), grant, error)) << error;
    ASSERT_TRUE(Psql("ALTER TABLE production_job DROP COLUMN fail_detail"));

    // Opening again must add the missing column back. The older row then reads an empty detail and
    // the new one reads the detail passed to FinishJob.
    auto store = OpenLine(station, station);
    ASSERT_TRUE(store->BeginJob(Start(0x1240, 1), grant, error)) << error;
    ASSERT_TRUE(store->FinishJob(grant.rowId, JobResult::Failed, "Burn fail", 7, error,
                                 "burn: SetFeature: device gone"))
        << error;
    std::vector<JobRow> rows;
    JobFilter filter;
    filter.station = station;
    ASSERT_TRUE(store->ListJobs(filter, rows, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].failDetail, "");
    EXPECT_EQ(rows[1].failDetail, "burn: SetFeature: device gone");
}

TEST(PostgresRecord, RowIsMadeAndCompleted) {
    const std::string station = Unique("station");
    auto store = OpenLine(station, station);
    std::string error;
    JobGrant grant;
    // Slot 15 is passed here and read back as 16 below, because rows hold the slot counted from
    // one.
    ASSERT_TRUE(store->BeginJob(Start(0x1235, 15), grant, error)) << error;
    ASSERT_TRUE(store->FinishJob(grant.rowId, JobResult::Failed, "Burn fail", 42, error)) << error;
    // A row that has already finished cannot be finished a second time, so this call fails and the
    // stored result stays "failed".
    EXPECT_FALSE(store->FinishJob(grant.rowId, JobResult::Success, "", 43, error));

    std::vector<JobRow> rows;
    JobFilter filter;
    filter.station = station;
    ASSERT_TRUE(store->ListJobs(filter, rows, error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].slot, 16);
    EXPECT_EQ(rows[0].serial16, 0x1235);
    EXPECT_EQ(rows[0].ledgerCycle, 1);
    EXPECT_EQ(rows[0].endedAtMs, 42);
    EXPECT_EQ(rows[0].result, "failed");
    EXPECT_EQ(rows[0].failStep, "Burn fail");
    EXPECT_EQ(rows[0].firmwareCrc32, 0x12345678u);
}

// Stations that start at once on an empty database all create the table; every one of them
// goes on to number its mice.
TEST(PostgresRecord, StationsStartingTogetherOnAnEmptyDatabase) {
    // A database of its own starts with no table, so all six stations meet the creation at the
    // same moment.
    const std::string database = "fresh_" + std::to_string(getpid());
    ASSERT_TRUE(Psql("CREATE DATABASE " + database));
    std::vector<std::unique_ptr<IProductionRecord>> stations;
    for (int s = 0; s < 6; ++s)
        stations.push_back(OpenLine("st" + std::to_string(s), "line", "dbname=" + database));
    std::vector<std::thread> threads;
    std::vector<std::string> errors(stations.size());
    std::vector<int32_t> granted(stations.size());
    for (size_t s = 0; s < stations.size(); ++s) {
        // Each thread writes only its own index of errors and granted, so the vectors need no
        // lock.
        threads.emplace_back([&, s] {
            JobGrant grant;
            if (stations[s]->BeginJob(Start(1), grant, errors[s])) granted[s] = grant.serial;
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "");
    // Stations that lose a number in a race spread over the next free ones: unique, not dense.
    EXPECT_EQ(std::set<int32_t>(granted.begin(), granted.end()).size(), stations.size());
    // All six proposed 1, so exactly one station wins it and the others move on to later free
    // numbers.
    EXPECT_EQ(std::count(granted.begin(), granted.end(), 1), 1);
    stations.clear();
    EXPECT_TRUE(Psql("DROP DATABASE " + database));
}

// Many stations, all starting from the same number, burning at once: the database alone keeps
// the numbers apart.
TEST(PostgresRecord, StationsOfALineNeverShareANumber) {
    const std::string line = Unique("line");
    // 8 stations × 16 slots × 4 jobs is 512 jobs, all on one line.
    constexpr int Stations = 8, Slots = 16, JobsPerSlot = 4;
    std::vector<std::unique_ptr<IProductionRecord>> stations;
    for (int s = 0; s < Stations; ++s) stations.push_back(OpenLine("st" + std::to_string(s), line));
    std::vector<std::thread> threads;
    std::vector<std::string> errors(Stations * Slots);
    for (int s = 0; s < Stations; ++s) {
        for (int slot = 0; slot < Slots; ++slot) {
            threads.emplace_back([&, s, slot] {
                std::string& error = errors[s * Slots + slot];
                for (int job = 0; job < JobsPerSlot; ++job) {
                    JobGrant grant;
                    // Within one station the proposals 1 + slot + job × 16 cover 1 to 64 once
                    // each. Every station proposes that same set, so the stations collide and the
                    // database must separate them.
                    if (!stations[s]->BeginJob(Start(1 + slot + job * Slots, slot), grant, error) ||
                        !stations[s]->FinishJob(grant.rowId, JobResult::Success, "", NowMs(),
                                                error)) {
                        return;
                    }
                }
            });
        }
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "");

    std::vector<JobRow> all;
    std::string error;
    // The empty filter lists every scope on the server, so rows from other lines are skipped by
    // scope.
    ASSERT_TRUE(stations[0]->ListJobs({}, all, error)) << error;
    std::set<int32_t> numbers;
    size_t mine = 0;
    for (const JobRow& row : all) {
        if (row.scope != line) continue;
        ++mine;
        EXPECT_TRUE(numbers.insert(*row.serial16).second) << "serial " << *row.serial16 << " twice";
        EXPECT_EQ(row.result, "success");
    }
    EXPECT_EQ(mine, static_cast<size_t>(Stations * Slots * JobsPerSlot));
}

TEST(PostgresRecord, RefusedLoginFailsTheJobWithoutThePassword) {
    // The error may name the refusal but must not carry the password text back to the caller.
    auto store = OpenLine("st", Unique("line"), "password=NotTheRightOne-71");
    JobGrant grant;
    std::string error;
    EXPECT_FALSE(store->BeginJob(Start(1), grant, error));
    EXPECT_NE(error.find("password authentication failed"), std::string::npos) << error;
    EXPECT_EQ(error.find("NotTheRightOne"), std::string::npos) << error;
}

}  // namespace

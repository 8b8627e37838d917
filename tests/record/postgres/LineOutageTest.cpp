// Three stations of a line burn while their server goes away for 30 s, stopped or frozen
// (SIGSTOP): they burn on from their leases without a single failed job, no number is given
// twice across the line, and once the server is back every job's row reaches it once.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "record/postgres/LineSupport.h"

namespace {

using namespace line_test;
using Clock = std::chrono::steady_clock;

// The name labels the instance; down and up are handed to Server to take the line's server away
// and to bring it back.
struct Outage {
    const char* name;
    const char* down;
    const char* up;
};

// What one station's slots did.
struct Station {
    // Counters are atomic because every slot thread of the station updates them; lock guards
    // granted and firstError.
    std::unique_ptr<record::IProductionRecord> record;
    std::atomic<long> jobs{0};
    std::atomic<long> failures{0};
    std::mutex lock;
    // Every grant is kept as (cycle, low 16 bits), which is the pair that must be unique across
    // the line.
    std::vector<std::pair<int32_t, int32_t>> granted;  // (cycle, 16 bits)
    std::string firstError;
};

constexpr int Stations = 3;
constexpr int Slots = 4;
// Each job sleeps this long between BeginJob and FinishJob.
constexpr auto BurnTime = std::chrono::milliseconds(200);  // one simulated mouse
constexpr auto OutageTime = std::chrono::seconds(30);

class LineOutage : public ::testing::TestWithParam<Outage> {};

TEST_P(LineOutage, StationsBurnOnAndEveryRowReachesTheServerOnce) {
    Folder folder;
    // The pid in the line name gives each run its own scope, so rows from other runs are not
    // counted.
    const std::string line = std::string("outage-") + GetParam().name + "-" +
                             std::to_string(getpid());
    // 4 slots at 200 ms burn about 600 mice a station in 30 s: blocks of 2048 keep at least
    // 1024 numbers in hand.
    std::vector<std::unique_ptr<Station>> stations;
    for (int s = 0; s < Stations; ++s) {
        auto station = std::make_unique<Station>();
        const std::string name = line + "-st" + std::to_string(s);
        // Each station has its own journal in the folder; 2048 is the block size the comment above
        // reasons about.
        station->record =
            record::OpenProductionRecord(LineSettings(name, line, folder.Journal(name), 2048));
        stations.push_back(std::move(station));
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> slots;
    for (auto& owned : stations) {
        Station* station = owned.get();
        for (int slot = 0; slot < Slots; ++slot) {
            slots.emplace_back([station, slot, &stop] {
                // A slot first proposes 1 + slot and then its last grant plus 4. The record
                // decides which number is actually granted.
                int32_t proposal = 1 + slot;
                while (!stop.load()) {
                    record::JobGrant grant;
                    std::string error;
                    // A refused job is counted, its first error kept for the report, and the slot
                    // waits one burn before trying again.
                    if (!station->record->BeginJob(Start(proposal, slot), grant, error)) {
                        ++station->failures;
                        std::lock_guard lock(station->lock);
                        if (station->firstError.empty()) station->firstError = error;
                        std::this_thread::sleep_for(BurnTime);
                        continue;
                    }
                    {
                        std::lock_guard lock(station->lock);
                        // Only the low 16 bits are kept, matching the serial16 uniqueness checked
                        // on the server.
                        station->granted.emplace_back(grant.cycle, grant.serial & 0xFFFF);
                    }
                    std::this_thread::sleep_for(BurnTime);
                    if (!station->record->FinishJob(grant.rowId, record::JobResult::Success, "",
                                                    record::NowMs(), error)) {
                        ++station->failures;
                    }
                    ++station->jobs;
                    // jobs is counted even when FinishJob fails; the zero-failure check below
                    // covers that case.
                    proposal = grant.serial + Slots;
                }
            });
        }
    }
    auto everyStation = [&](const std::function<bool(Station&)>& holds) {
        for (auto& station : stations) {
            if (!holds(*station)) return false;
        }
        return true;
    };
    // Every station must have run 10 jobs before the server goes away.
    EXPECT_TRUE(WaitUntil([&] { return everyStation([](Station& s) { return s.jobs >= 10; }); }))
        << "the stations did not start burning";

    Server(GetParam().down);
    const auto downAt = Clock::now();
    std::vector<long> atDown;
    for (auto& station : stations) atDown.push_back(station->jobs.load());
    // What an operator sees while the server is away: every station keeps burning mice.
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (size_t s = 0; s < stations.size(); ++s) {
                if (stations[s]->jobs < atDown[s] + 20) return false;
            }
            return true;
        },
        std::chrono::duration_cast<std::chrono::seconds>(OutageTime)))
        << "a station stopped burning while the server was away";
    // Waits out the rest of the outage, so the stations burn for the full 30 s however fast the
    // wait above returned.
    std::this_thread::sleep_until(downAt + OutageTime);  // the outage lasts its 30 s
    for (size_t s = 0; s < stations.size(); ++s) {
        EXPECT_GT(stations[s]->jobs.load(), atDown[s] + 20) << "station " << s;
    }
    // upAt marks the start of the drain timing reported below.
    Server(GetParam().up);
    const auto upAt = Clock::now();
    // Stopping the slots before the drain check keeps the number of jobs fixed.
    stop.store(true);
    for (std::thread& slot : slots) slot.join();

    long jobs = 0;
    std::set<std::pair<int32_t, int32_t>> numbers;
    for (auto& station : stations) {
        // Not one job may fail during the whole run, the outage included.
        EXPECT_EQ(station->failures.load(), 0) << station->firstError;
        jobs += station->jobs;
        for (const auto& number : station->granted) {
            // A pair already in the set means two grants shared a cycle and number.
            EXPECT_TRUE(numbers.insert(number).second)
                << "number " << number.second << " of cycle " << number.first << " given twice";
        }
    }
    // Once the server is back the backlog drains on its own, oldest first.
    EXPECT_TRUE(WaitUntil(
        [&] { return everyStation([](Station& s) { return BacklogRows(*s.record) == 0; }); },
        std::chrono::seconds(180)))
        << "the backlog did not reach the server";
    const double drained = std::chrono::duration<double>(Clock::now() - upAt).count();
    const std::string where = "FROM production_job WHERE scope = '" + line + "'";
    // The server must hold exactly one successful row for every job the stations counted.
    EXPECT_EQ(PsqlValue("SELECT count(*) " + where), std::to_string(jobs));
    EXPECT_EQ(PsqlValue("SELECT count(*) " + where + " AND result = 'success'"),
              std::to_string(jobs));
    // A difference of 0 means no (cycle, serial16) pair appears twice on the server.
    EXPECT_EQ(PsqlValue("SELECT count(*) - count(DISTINCT (ledger_cycle, serial16)) " + where),
              "0");
    // Distinct (station, local_id) pairs show that no backlog row reached the server twice.
    EXPECT_EQ(PsqlValue("SELECT count(*) - count(DISTINCT (station, local_id)) " + where), "0");
    std::printf("  %s: %ld jobs, %ld of them from the moment the server went away; backlog drained %.1f s "
                "after it came back\n",
                GetParam().name, jobs,
                [&] {
                    // Subtracts the jobs done before the server went down, leaving those done
                    // during the outage and after.
                    long during = 0;
                    for (size_t s = 0; s < stations.size(); ++s) during += atDown[s];
                    return jobs - during;
                }(),
                drained);
}

INSTANTIATE_TEST_SUITE_P(
    Server, LineOutage,
    ::testing::Values(Outage{"Stopped", "MPTOOL_TEST_PG_STOP", "MPTOOL_TEST_PG_START"},
                      Outage{"Frozen", "MPTOOL_TEST_PG_FREEZE", "MPTOOL_TEST_PG_THAW"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

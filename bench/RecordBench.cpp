// record_bench: what the production record costs and carries. Real stores, real time; prints
// figures, never a test.
//
//   record_bench sqlite [JOBS]        jobs per second one station's SQLite file takes (a job
//                                     is its row made with its number, then completed)
//   record_bench line [--stations N] [--slots N] [--paced-seconds S] [--flat-seconds S]
//                     [--burn-ms MS] [--swap-ms MS]
//                                     a line of stations against the PostgreSQL server that
//                                     libpq's environment names (run it through
//                                     tests/record/with-postgres.sh): reservations per second,
//                                     p50/p99 latency of one reservation, duplicates
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record/RecordSettings.h"

namespace {

using Clock = std::chrono::steady_clock;
using record::IProductionRecord;

record::JobStart Start(int slot, int32_t proposed) {
    record::JobStart start;
    start.startedAtMs = record::NowMs();
    start.slot = slot;
    start.portPath = "1-2." + std::to_string(slot + 1);
    start.loaderVersion = "0102";
    start.proposedSerial = proposed;
    start.firmwareCrc32 = 0x1234ABCD;
    start.firmwareLength = 11776;
    start.toolVersion = "bench";
    return start;
}

int Sqlite(int jobs) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("record_bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    record::RecordSettings settings;
    settings.sqliteFile = dir / "records.db";
    settings.identity = {"bench", "bench"};
    auto store = record::OpenProductionRecord(settings);
    std::string error;
    const auto started = Clock::now();
    for (int job = 0; job < jobs; ++job) {
        record::JobGrant grant;
        if (!store->BeginJob(Start(job % 16, 1 + job), grant, error) ||
            !store->FinishJob(grant.rowId, record::JobResult::Success, "", record::NowMs(),
                              error)) {
            std::fprintf(stderr, "record_bench: %s\n", error.c_str());
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::filesystem::remove_all(dir);
    std::printf("SQLite (WAL, synchronous=FULL), one station, one slot after another:\n");
    std::printf("  %d jobs in %.2f s: %.0f jobs/s (%.0f row writes/s), %.2f ms per job\n", jobs,
                seconds, jobs / seconds, 2 * jobs / seconds, 1000 * seconds / jobs);
    return 0;
}

struct Phase {
    long reservations = 0;
    long failures = 0;
    double seconds = 0;
    double p50Ms = 0, p99Ms = 0, maxMs = 0;
    long duplicates = 0;
    std::string firstError;
};

// Every slot of every station: take a number, "burn" for burnMs, complete the row, next.
// Paced: each station runs rounds of Start All: its slots burn for burnMs, then the operator
// swaps the tray of mice (swapMs); stations run out of step with one another.
Phase RunLine(const std::string& line, int stations, int slots, double seconds, int burnMs,
              int swapMs) {
    std::vector<std::unique_ptr<IProductionRecord>> records;
    for (int s = 0; s < stations; ++s) {
        record::RecordSettings settings;
        settings.store = record::StoreKind::Postgres;
        settings.identity = {line + "-st" + std::to_string(s), line};
        records.push_back(record::OpenProductionRecord(settings));
    }
    struct SlotResult {
        std::vector<double> latenciesMs;
        std::vector<std::pair<int32_t, int32_t>> granted;  // (cycle, 16 bits)
        long failures = 0;
        std::string error;
    };
    std::vector<SlotResult> results(static_cast<size_t>(stations) * slots);
    std::atomic<bool> go{false};
    const auto deadline = [&] {
        return Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    Clock::time_point end;
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s) {
        for (int slot = 0; slot < slots; ++slot) {
            threads.emplace_back([&, s, slot] {
                SlotResult& result = results[static_cast<size_t>(s) * slots + slot];
                while (!go.load()) std::this_thread::yield();
                const int roundMs = burnMs + swapMs;
                if (roundMs > 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(s * roundMs / stations));
                }
                // Every station starts at 1, as copies of one config.ini would.
                int32_t proposal = 1 + slot;
                while (Clock::now() < end) {
                    record::JobGrant grant;
                    std::string error;
                    const auto asked = Clock::now();
                    const bool begun = records[s]->BeginJob(Start(slot, proposal), grant, error);
                    result.latenciesMs.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                    if (!begun) {
                        ++result.failures;
                        if (result.error.empty()) result.error = error;
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        continue;
                    }
                    result.granted.emplace_back(grant.cycle, grant.serial & 0xFFFF);
                    if (burnMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(burnMs));
                    records[s]->FinishJob(grant.rowId, record::JobResult::Success, "",
                                          record::NowMs(), error);
                    if (swapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(swapMs));
                    proposal = grant.serial + slots;  // the station's numbering goes on from it
                }
            });
        }
    }
    const auto started = Clock::now();
    end = deadline();
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    Phase phase;
    phase.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> latencies;
    std::set<std::pair<int32_t, int32_t>> seen;
    for (const SlotResult& result : results) {
        phase.failures += result.failures;
        if (phase.firstError.empty()) phase.firstError = result.error;
        for (const auto& number : result.granted) {
            ++phase.reservations;
            if (!seen.insert(number).second) ++phase.duplicates;
        }
        latencies.insert(latencies.end(), result.latenciesMs.begin(), result.latenciesMs.end());
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        phase.p50Ms = latencies[latencies.size() / 2];
        phase.p99Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        phase.maxMs = latencies.back();
    }
    return phase;
}

void Print(const char* name, const Phase& phase) {
    std::printf(
        "  %-9s %7ld reservations in %5.1f s: %7.1f /s, p50 %6.2f ms, p99 %7.2f ms, "
        "max %7.2f ms, duplicates %ld, failed %ld\n",
        name, phase.reservations, phase.seconds, phase.reservations / phase.seconds, phase.p50Ms,
        phase.p99Ms, phase.maxMs, phase.duplicates, phase.failures);
    if (!phase.firstError.empty()) std::printf("    first failure: %s\n", phase.firstError.c_str());
}

int Line(int argc, char** argv) {
    int stations = 50, slots = 16, burnMs = 2500, swapMs = 15000;
    double paced = 40, flat = 10;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const double value = std::atof(argv[i + 1]);
        if (option == "--stations")
            stations = static_cast<int>(value);
        else if (option == "--slots")
            slots = static_cast<int>(value);
        else if (option == "--paced-seconds")
            paced = value;
        else if (option == "--flat-seconds")
            flat = value;
        else if (option == "--burn-ms")
            burnMs = static_cast<int>(value);
        else if (option == "--swap-ms")
            swapMs = static_cast<int>(value);
        else {
            std::fprintf(stderr, "record_bench: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    const std::string line = "bench-" + std::to_string(getpid());
    std::printf(
        "PostgreSQL line: %d stations x %d slots, every station starting at 1, two "
        "connections per station\n",
        stations, slots);
    // A burn's real length: the waits it must make and its reports.
    const Phase pacedPhase = RunLine(line + "-paced", stations, slots, paced, burnMs, swapMs);
    Print("paced", pacedPhase);
    std::printf(
        "            (rounds of %d ms burning + %d ms swapping the tray, stations out of step)\n",
        burnMs, swapMs);
    const Phase flatPhase = RunLine(line + "-flat", stations, slots, flat, 0, 0);
    Print("flat-out", flatPhase);
    const long duplicates = pacedPhase.duplicates + flatPhase.duplicates;
    std::printf("duplicates: %ld\n", duplicates);
    return duplicates == 0 && pacedPhase.reservations > 0 && flatPhase.reservations > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "sqlite") return Sqlite(argc > 2 ? std::atoi(argv[2]) : 500);
    if (mode == "line") return Line(argc, argv);
    std::fprintf(stderr,
                 "usage: record_bench sqlite [JOBS] | record_bench line [--stations N] "
                 "[--slots N] [--paced-seconds S] [--flat-seconds S] [--burn-ms MS]\n");
    return 2;
}

// record_bench: what the production record costs and carries. Real stores, real time; prints
// figures, never a test.
//
//   record_bench sqlite [JOBS]        jobs per second one station's SQLite file takes (a job
//                                     is its row made with its number, then completed)
//   record_bench line [--stations N] [--slots N] [--paced-seconds S] [--flat-seconds S]
//                     [--burn-ms MS] [--swap-ms MS] [--block N] [--journal-dir DIR]
//                                     a line of stations against the PostgreSQL server that
//                                     libpq's environment names (run it through
//                                     tests/record/with-postgres.sh, and with-pgbouncer.sh for
//                                     a pooler): first the raw rate of plain insert-then-update
//                                     jobs on that server, one connection per station; then the
//                                     line's jobs per second, how long a slot waits for its
//                                     number and row (p50/p99), the time the backlog took to
//                                     reach the server, failed jobs, and numbers given twice
//                                     (as the slots saw them and as the server holds them).
//                                     Each station's records.db goes into DIR (default: a
//                                     temporary folder)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record/LineRecord.h"
#include "record/PostgresSession.h"
#include "record/RecordSettings.h"
#include "record/RecordStatements.h"

namespace {

using Clock = std::chrono::steady_clock;
using record::IProductionRecord;

// Starts empty. Line fills it in before any RunLine call, and each station's journal then goes in
// a subfolder under it.
std::filesystem::path journalDir;

// The station's folder is created here if it doesn't exist yet, so the store can open its journal
// file without any other setup.
std::filesystem::path JournalFile(const std::string& station) {
    const std::filesystem::path folder = journalDir / station;
    std::filesystem::create_directories(folder);
    return folder / "records.db";
}

// The size of the number block each station leases. It starts at 256 and the --block option can
// change it; RunLine hands it to every station it opens.
int leaseBlock = 256;

// Every job uses the same firmware and version fields; only the slot, port path, proposed serial
// and start time change. Slot 0 gives the port path "1-2.1".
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

// Runs the jobs one after another on one station's SQLite record: each job begins (getting its row
// and number) and then finishes, so there are two row writes per job. The slots cycle through 0 to
// 15 and the proposed serial is 1 plus the job index. The first error stops the run and returns 1.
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

// The figures of one RunLine phase. reservations and duplicates count the numbers the slots were
// given; the server fields come from one query made after the drain.
struct Phase {
    long reservations = 0;
    long failures = 0;
    double seconds = 0;
    double p50Ms = 0, p99Ms = 0, maxMs = 0;
    long duplicates = 0;
    long warmups = 0;  // each station's first job, before the clock started
    double numberP50Ms = 0, numberP90Ms = 0, numberP99Ms = 0, numberMaxMs = 0;  // the number alone
    long numberOver5Ms = 0;
    double drainSeconds = 0;  // after the slots stopped, until the server had every row
    // serverRows is set to -1 when the query fails, so the completeness check in Line fails.
    long serverRows = 0, serverUnfinished = 0, serverDuplicates = 0;
    std::string firstError;
};

// Opens a new connection for each query, using the server that libpq's environment names, so the
// stations' own connections are not involved.
bool Query(const std::string& sql, std::vector<record::SqlRow>& rows, std::string& error) {
    auto session = record::PostgresSession::Connect("", error);
    return session && session->Run(sql.c_str(), {}, &rows, nullptr, error);
}

// Every slot of every station: take a number, "burn" for burnMs, complete the row, next.
// Paced: each station runs rounds of Start All: its slots burn for burnMs, then the operator
// swaps the tray of mice (swapMs); stations run out of step with one another.
Phase RunLine(const std::string& line, int stations, int slots, double seconds, int burnMs,
              int swapMs) {
    // Opens one record per station. Each station gets its own name (line name plus "-st" and its
    // index), the shared line name, its own journal file and the leaseBlock setting.
    std::vector<std::unique_ptr<IProductionRecord>> records;
    for (int s = 0; s < stations; ++s) {
        record::RecordSettings settings;
        settings.store = record::StoreKind::Postgres;
        settings.identity = {line + "-st" + std::to_string(s), line};
        settings.sqliteFile = JournalFile(settings.identity.station);
        settings.leaseBlock = leaseBlock;
        records.push_back(record::OpenProductionRecord(settings));
    }
    struct SlotResult {
        std::vector<double> latenciesMs;
        // Each pair is the number's cycle and its low 16 bits; duplicates are checked on this
        // pair.
        std::vector<std::pair<int32_t, int32_t>> granted;  // (cycle, 16 bits)
        long failures = 0;
        std::string error;
    };
    // Laid out so that slot k of station s is at index s * slots + k.
    std::vector<SlotResult> results(static_cast<size_t>(stations) * slots);
    // Each station takes its first block before the clock starts, as a station does when it
    // starts its first round: the figures are the line's running state.
    std::vector<std::pair<int32_t, int32_t>> warmups(static_cast<size_t>(stations));
    std::atomic<long> startRetries{0};
    const auto warming = Clock::now();
    // Switched on in waves of 50, as a line's stations come up over a shift's first minutes
    // rather than in one instant.
    for (int wave = 0; wave < stations; wave += 50) {
        std::vector<std::thread> starting;
        for (int s = wave; s < std::min(stations, wave + 50); ++s) {
            starting.emplace_back([&, s] {
                record::JobGrant grant;
                std::string error;
                // Hundreds of stations switched on in the same second queue for the server;
                // a station's operator would press Start again.
                for (int attempt = 0; attempt < 5; ++attempt) {
                    if (records[s]->BeginJob(Start(0, 1), grant, error)) {
                        records[s]->FinishJob(grant.rowId, record::JobResult::Success, "",
                                              record::NowMs(), error);
                        // The warm-up job's number is kept so that later grants are checked
                        // against it for duplicates as well.
                        warmups[s] = {grant.cycle, grant.serial & 0xFFFF};
                        return;
                    }
                    ++startRetries;
                }
                std::fprintf(stderr, "record_bench: station %d did not start: %s\n", s,
                             error.c_str());
            });
        }
        for (std::thread& thread : starting) thread.join();
    }
    {
        std::printf("            the stations, switched on in waves of 50, took their first block in %.1f s "
                    "(%ld tries again)\n",
                    std::chrono::duration<double>(Clock::now() - warming).count(),
                    startRetries.load());
        // Only stations whose record is a LineRecord have number waits to log; any other record is
        // skipped by the cast.
        for (auto& station : records) {
            if (auto* lineRecord = dynamic_cast<record::LineRecord*>(station.get()))
                lineRecord->LogNumberWaits();
        }
    }
    // Every slot thread waits on this latch, so they all start together, and end is set before the
    // latch is released, which means no thread reads end before it has its value.
    std::latch go(1);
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
                go.wait();
                const int roundMs = burnMs + swapMs;
                // Staggers the stations across one round: station s waits s * roundMs / stations
                // ms. For example, with 50 stations and a 17500 ms round, station 10 waits 3500
                // ms. This delay falls inside the timed window, and the flat-out phase has no
                // stagger because its roundMs is 0.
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
                    // The wait is recorded whether or not the job began, so failed attempts show
                    // up in the percentiles too.
                    result.latenciesMs.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
                    if (!begun) {
                        ++result.failures;
                        if (result.error.empty()) result.error = error;
                        // After a failure the slot backs off for 100 ms before asking again. Only
                        // the first error message is kept.
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        continue;
                    }
                    result.granted.emplace_back(grant.cycle, grant.serial & 0xFFFF);
                    if (burnMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(burnMs));
                    records[s]->FinishJob(grant.rowId, record::JobResult::Success, "",
                                          record::NowMs(), error);
                    if (swapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(swapMs));
                    // Each proposal is the last granted serial plus the slot count. For example,
                    // with 16 slots, slot 3 proposes 4 and, if given 4, proposes 20 next.
                    proposal = grant.serial + slots;  // the station's numbering goes on from it
                }
            });
        }
    }
    const auto started = Clock::now();
    // end is set after started is read and before the slots are released, so the measured seconds
    // include the whole window.
    end = deadline();
    go.count_down();
    for (std::thread& thread : threads) thread.join();
    Phase phase;
    phase.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The backlog: every station forwards what is left, until the server has it all.
    const auto stopped = Clock::now();
    std::vector<std::thread> drains;
    for (auto& station : records) {
        // Each station gets up to 100 rounds. A round ends the loop as soon as ReadBacklog
        // succeeds and reports zero rows; otherwise the station forwards its backlog, and it
        // sleeps 100 ms only when it can't forward (either Forward failed or the record is not a
        // LineRecord).
        drains.emplace_back([&station] {
            for (int attempt = 0; attempt < 100; ++attempt) {
                record::Backlog backlog;
                std::string error;
                if (station->ReadBacklog(backlog, error) && backlog.rows == 0) return;
                auto* line = dynamic_cast<record::LineRecord*>(station.get());
                if (!line || !line->Forward(error)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        });
    }
    for (std::thread& drain : drains) drain.join();
    phase.drainSeconds = std::chrono::duration<double>(Clock::now() - stopped).count();
    std::vector<record::SqlRow> counts;
    std::string queryError;
    // Three counts for this line's scope: all rows, rows with no end time, and rows minus distinct
    // (cycle, serial16) pairs, which gives the number of rows whose pair appears more than once on
    // the server.
    if (Query("SELECT count(*), count(*) FILTER (WHERE ended_at_ms IS NULL), count(*) - "
              "count(DISTINCT (ledger_cycle, serial16)) FROM production_job WHERE scope = '" +
                  line + "'",
              counts, queryError) &&
        !counts.empty()) {
        phase.serverRows = counts[0][0].number;
        phase.serverUnfinished = counts[0][1].number;
        phase.serverDuplicates = counts[0][2].number;
    } else {
        std::fprintf(stderr, "record_bench: %s\n", queryError.c_str());
        phase.serverRows = -1;
    }
    std::vector<double> latencies;
    std::set<std::pair<int32_t, int32_t>> seen;
    // The warm-up numbers go into seen first, so a slot that is later given a warm-up's number
    // counts as a duplicate.
    for (const auto& number : warmups) {
        if (number.first != 0 && !seen.insert(number).second) ++phase.duplicates;
        phase.warmups += number.first != 0;
    }
    std::vector<double> numberWaits;
    for (auto& station : records) {
        if (auto* lineRecord = dynamic_cast<record::LineRecord*>(station.get())) {
            const std::vector<double> waits = lineRecord->NumberWaitsMs();
            numberWaits.insert(numberWaits.end(), waits.begin(), waits.end());
        }
    }
    std::sort(numberWaits.begin(), numberWaits.end());
    if (!numberWaits.empty()) {
        // Percentiles are taken by index into the sorted list. With 1000 waits, p50 is index 500
        // and p99 is index 990, and min() keeps the p99 index inside small lists.
        phase.numberP50Ms = numberWaits[numberWaits.size() / 2];
        phase.numberP99Ms =
            numberWaits[std::min(numberWaits.size() - 1, numberWaits.size() * 99 / 100)];
        phase.numberMaxMs = numberWaits.back();
        // upper_bound finds the first wait above 5.0, so this counts only waits strictly greater
        // than 5 ms.
        phase.numberOver5Ms = numberWaits.end() -
                              std::upper_bound(numberWaits.begin(), numberWaits.end(), 5.0);
        phase.numberP90Ms = numberWaits[numberWaits.size() * 90 / 100];
    }
    for (const SlotResult& result : results) {
        phase.failures += result.failures;
        // Keeps the first non-empty error in slot order; a slot with no error leaves it empty for
        // the next slot to fill.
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

// Plain jobs on the same server: a row inserted and completed, no ledger, no journal; one
// connection per station, flat-out. What the server itself can take.
double RawRate(int connections, double seconds) {
    // Plain jobs with no ledger or journal: each connection inserts a row, takes the id the insert
    // returns, then finishes that row by id. The count only goes up when both statements succeed.
    std::atomic<long> jobs{0};
    std::latch go(1);
    Clock::time_point end;
    std::vector<std::thread> threads;
    std::string firstError;
    std::mutex errorLock;
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            std::string error;
            auto session = record::PostgresSession::Connect("", error);
            go.wait();
            // If Connect failed, session is null and the loop never runs; the connect error is
            // then reported as the first failure.
            while (session && Clock::now() < end) {
                std::vector<record::SqlRow> rows;
                const std::vector<record::SqlParam> params = {
                    {"scope", record::SqlValue::Str("raw"), false},
                    {"station", record::SqlValue::Str("raw" + std::to_string(c)), false},
                    {"slot", record::SqlValue::Int(1), true},
                    {"port_path", record::SqlValue::Str("1-2.1"), false},
                    {"loader_version", record::SqlValue::Str("0102"), false},
                    {"stage", record::SqlValue::Str("normal"), false},
                    {"started_at_ms", record::SqlValue::Int(record::NowMs()), true},
                    {"serial_number", record::SqlValue::NullInt(), true},
                    {"serial16", record::SqlValue::NullInt(), true},
                    {"ledger_cycle", record::SqlValue::NullInt(), true},
                    {"firmware_crc32", record::SqlValue::Int(0x1234ABCD), true},
                    {"firmware_length", record::SqlValue::Int(11776), true},
                    {"tool_version", record::SqlValue::Str("bench"), false},
                };
                int64_t changed = 0;
                if (!session->Run(record::InsertJobSql, params, &rows, nullptr, error) ||
                    rows.empty() ||
                    !session->Run(record::FinishJobSql,
                                  {{"ended_at_ms", record::SqlValue::Int(record::NowMs()), true},
                                   {"result", record::SqlValue::Str("success"), false},
                                   {"fail_step", record::SqlValue::Str(""), false},
                                   {"fail_detail", record::SqlValue::Str(""), false},
                                   {"id", rows[0][0], true}},
                                  nullptr, &changed, error)) {
                    // The first failed statement ends this connection's loop for the rest of the
                    // window.
                    break;
                }
                ++jobs;
            }
            if (!error.empty()) {
                std::lock_guard lock(errorLock);
                // The mutex makes sure only one thread's error, the first to get there, is kept.
                if (firstError.empty()) firstError = error;
            }
        });
    }
    const auto started = Clock::now();
    end = started +
          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go.count_down();
    for (std::thread& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    if (!firstError.empty()) std::printf("    raw: first failure: %s\n", firstError.c_str());
    // Jobs are divided by the time measured from release to the last join, not by the requested
    // seconds.
    return jobs / elapsed;
}

// The jobs-per-second figure is reservations divided by the measured seconds of the phase.
void Print(const char* name, const Phase& phase) {
    std::printf(
        "  %-9s %7ld jobs in %5.1f s: %7.1f /s, duplicates %ld, failed %ld\n"
        "            a slot's wait for its number: p50 %6.3f ms, p90 %6.3f ms, p99 %6.3f ms, "
        "max %7.2f ms, over 5 ms %ld\n"
        "            for its number and its synced row: p50 %6.2f ms, p99 %7.2f ms, max %7.2f ms\n",
        name, phase.reservations, phase.seconds, phase.reservations / phase.seconds,
        phase.duplicates, phase.failures, phase.numberP50Ms, phase.numberP90Ms, phase.numberP99Ms,
        phase.numberMaxMs, phase.numberOver5Ms, phase.p50Ms, phase.p99Ms, phase.maxMs);
    std::printf(
        "            backlog on the server %.1f s after the slots stopped: %ld rows, %ld "
        "unfinished, %ld numbers twice\n",
        phase.drainSeconds, phase.serverRows, phase.serverUnfinished, phase.serverDuplicates);
    if (!phase.firstError.empty()) std::printf("    first failure: %s\n", phase.firstError.c_str());
}

int Line(int argc, char** argv) {
    int stations = 50, slots = 16, burnMs = 2500, swapMs = 15000;
    double paced = 40, flat = 10;
    // Options are read as pairs of a name and a value, starting after the mode word; a final
    // option with no value after it is ignored. Every value except --journal-dir is parsed with
    // atof and then cast to int where needed.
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
        else if (option == "--block")
            leaseBlock = static_cast<int>(value);
        else if (option == "--journal-dir")
            journalDir = argv[i + 1];
        else {
            std::fprintf(stderr, "record_bench: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    // The process id makes this line's scope unique to this run, so the server query counts only
    // the rows this run wrote.
    const std::string line = "bench-" + std::to_string(getpid());
    const bool ownDir = journalDir.empty();
    if (ownDir) {
        journalDir = std::filesystem::temp_directory_path() /
                     ("record_bench-" + std::to_string(getpid()));
    } else {
        // Journals always go in a folder named after the process id, even under a directory the
        // user gives, and that folder is removed at the end.
        journalDir /= "record_bench-" + std::to_string(getpid());
    }
    std::printf(
        "PostgreSQL line: %d stations x %d slots, every station starting at 1, one connection "
        "per station, blocks of %d numbers, journals in %s\n",
        stations, slots, leaseBlock, journalDir.c_str());
    // A burn's real length: the waits it must make and its reports.
    Phase pacedPhase;
    // If --paced-seconds is 0 or less, the paced phase is skipped and pacedPhase keeps its zero
    // values, so it adds nothing to the totals.
    if (paced > 0) {
        pacedPhase = RunLine(line + "-paced", stations, slots, paced, burnMs, swapMs);
        Print("paced", pacedPhase);
        std::printf(
            "            (rounds of %d ms burning + %d ms swapping the tray, stations out of "
            "step)\n",
            burnMs, swapMs);
    }
    // The flat-out phase uses zero burn and swap times, so slots have no sleeps and no stagger and
    // ask for numbers back to back.
    const Phase flatPhase = RunLine(line + "-flat", stations, slots, flat, 0, 0);
    Print("flat-out", flatPhase);
    // The raw rate uses one connection per station and runs for the same time as the flat-out
    // phase, so the two rates can be compared directly.
    const double raw = RawRate(stations, flat);
    const double lineRate = flatPhase.reservations / flatPhase.seconds;
    std::printf("  raw       plain insert-then-update jobs, %d connections: %.1f /s\n", stations,
                raw);
    std::printf("line rate / raw rate: %.2f (flat-out)\n", raw > 0 ? lineRate / raw : 0.0);
    const long duplicates = pacedPhase.duplicates + flatPhase.duplicates +
                            pacedPhase.serverDuplicates + flatPhase.serverDuplicates;
    const long failed = pacedPhase.failures + flatPhase.failures;
    // Each station's warm-up job is also a row on the server, so the server should hold
    // reservations plus warm-ups. A failed server query (-1) makes this check false.
    const bool complete = flatPhase.serverRows == flatPhase.reservations + flatPhase.warmups &&
                          (paced <= 0 ||
                           pacedPhase.serverRows == pacedPhase.reservations + pacedPhase.warmups) &&
                          flatPhase.serverUnfinished == 0 && pacedPhase.serverUnfinished == 0;
    std::printf("failed: %ld, duplicates: %ld, every row on the server: %s\n", failed, duplicates,
                complete ? "yes" : "NO");
    std::error_code ignored;
    std::filesystem::remove_all(journalDir, ignored);
    // Exits with 0 only if there were no duplicates and no failures, every row reached the server,
    // and both the line and the raw rate actually ran jobs.
    return duplicates == 0 && failed == 0 && complete && flatPhase.reservations > 0 && raw > 0
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // Without a count after "sqlite", 500 jobs are run.
    if (mode == "sqlite") return Sqlite(argc > 2 ? std::atoi(argv[2]) : 500);
    if (mode == "line") return Line(argc, argv);
    std::fprintf(stderr,
                 "usage: record_bench sqlite [JOBS] | record_bench line [--stations N] "
                 "[--slots N] [--paced-seconds S] [--flat-seconds S] [--burn-ms MS]\n");
    // Exit code 2 marks a usage error, the same code Line returns for an unknown option.
    return 2;
}

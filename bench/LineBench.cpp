// line_bench: how long the line page takes to load its data from a record of many jobs.
// Real stores, real time; prints figures, never a test.
//
//   line_bench [JOBS]              a temporary SQLite record (default 1,000,000 jobs)
//   line_bench --postgres [JOBS]   the PostgreSQL server libpq's environment names (run it
//                                  through tests/record/with-postgres.sh)
//
// The record holds JOBS jobs of ten stations over thirty days (4% failed, one slot much
// worse, a few rows never finished, the ledger's numbers over several cycles). The page's
// load is what its views ask for: the stations' panels, the last day's yield and failures,
// the ledger's cycles, the unfinished rows and one unit's history. Each is timed three times;
// the median counts. The goal is a whole load under one second.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "line/LineData.h"
#include "record/PostgresSession.h"
#include "record/RecordStatements.h"
#include "record/SqliteSession.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t DayMs = 24LL * 3600 * 1000;
constexpr double GoalMs = 1000.0;

// Jobs made by the store itself from a counter, so a million rows cost seconds, not minutes.
std::string FillSql(int64_t jobs, int64_t endMs, bool postgres) {
    const std::string spacing = std::to_string(std::max<int64_t>(1, 30 * DayMs / jobs));
    const std::string counter =
        postgres ? "SELECT i FROM generate_series(0::bigint, " + std::to_string(jobs - 1) + ") AS i"
                 : "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(jobs - 1) + ") SELECT i FROM n";
    const int64_t firstMs = endMs - jobs * std::max<int64_t>(1, 30 * DayMs / jobs);
    const std::string start = std::to_string(firstMs) + " + i * " + spacing;
    const std::string failed =
        "(((i * 7919) % 100) < 4 OR (i % 160 = 37 AND ((i * 31) % 100) < 40))";
    const std::string serial = "CASE WHEN 1 + i % 64000 IN (4660, 43605) THEN 64001 + (i % 64000) / "
                               "40000 ELSE 1 + i % 64000 END";
    return "INSERT INTO production_job (scope, station, slot, port_path, loader_version, stage, "
           "started_at_ms, ended_at_ms, result, fail_step, serial_number, serial16, ledger_cycle, "
           "firmware_crc32, firmware_length, tool_version) "
           "SELECT 'line-1', 'ST-' || (i % 10), 1 + (i / 10) % 16, '1-2', '0102', 'normal', " +
           start + ", CASE WHEN i % 100000 = 7 THEN NULL ELSE " + start +
           " + 9000 END, CASE WHEN i % 100000 = 7 THEN NULL WHEN " + failed +
           " THEN 'failed' ELSE 'success' END, CASE WHEN " + failed +
           " THEN 'Verify failed' ELSE '' END, " + serial + ", " + serial + ", 1 + i / 64000, "
           "305419896, 11776, '2.2' FROM (" + counter + ") AS numbers";
}

bool Fill(record::SqlSession& session, int64_t jobs, int64_t endMs, bool postgres,
          std::string& error) {
    for (const char* const* statement = record::SchemaSql; *statement; ++statement) {
        std::string sql = *statement;
        const size_t at = sql.find("@ID@");
        if (at != std::string::npos) sql.replace(at, 4, session.IdColumnSql());
        if (!session.Run(sql.c_str(), {}, nullptr, nullptr, error)) return false;
    }
    const std::string fill = FillSql(jobs, endMs, postgres);
    if (!session.Run("BEGIN", {}, nullptr, nullptr, error) ||
        !session.Run(fill.c_str(), {}, nullptr, nullptr, error) ||
        !session.Run("COMMIT", {}, nullptr, nullptr, error)) {
        return false;
    }
    return session.Run(postgres ? "ANALYZE" : "ANALYZE", {}, nullptr, nullptr, error);
}

double MedianMs(const std::function<bool()>& load) {
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) {
        const auto begin = Clock::now();
        if (!load()) return -1;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

}  // namespace

int main(int argc, char** argv) {
    bool postgres = false;
    int64_t jobs = 1000000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--postgres") {
            postgres = true;
        } else {
            jobs = std::max<int64_t>(1000, std::atoll(argv[i]));
        }
    }
    const int64_t endMs = 1796054400000;  // the last of the thirty days ends here
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("line_bench-" + std::to_string(getpid()) + ".db");
    std::string error;
    line::LineSettings settings;
    {
        std::unique_ptr<record::SqlSession> writer;
        if (postgres) {
            writer = record::PostgresSession::Connect("", error);
            settings.store = line::Store::Postgres;
        } else {
            writer = record::SqliteSession::Open(file, error);
            settings.sqliteFile = file;
        }
        const auto begin = Clock::now();
        if (!writer || !Fill(*writer, jobs, endMs, postgres, error)) {
            std::fprintf(stderr, "line_bench: cannot make the record: %s\n", error.c_str());
            std::filesystem::remove(file);
            return 1;
        }
        std::printf("record: %s, %lld jobs made in %.1f s\n", postgres ? "PostgreSQL" : "SQLite",
                    static_cast<long long>(jobs),
                    std::chrono::duration<double>(Clock::now() - begin).count());
    }
    auto data = line::LineData::Open(settings);
    const int64_t from = endMs - DayMs;
    std::string json;
    struct Part {
        const char* name;
        std::function<bool()> load;
    } parts[] = {
        {"stations", [&] { return data->Stations(endMs, json, error); }},
        {"yield (last day)", [&] { return data->Yield(from, endMs, json, error); }},
        {"failures (last day)", [&] { return data->Failures(from, endMs, json, error); }},
        {"serial ranges per cycle", [&] { return data->Cycles(json, error); }},
        {"unfinished rows", [&] { return data->Unfinished(endMs, json, error); }},
        {"one unit's history", [&] { return data->UnitJobs(0x1A2B, json, error); }},
    };
    double total = 0;
    for (const Part& part : parts) {
        const double ms = MedianMs(part.load);
        if (ms < 0) {
            std::fprintf(stderr, "line_bench: %s: %s\n", part.name, error.c_str());
            std::filesystem::remove(file);
            return 1;
        }
        total += ms;
        std::printf("  %-26s %8.1f ms\n", part.name, ms);
    }
    std::printf("page data load: %.1f ms for %lld jobs; goal %.0f ms; load/goal = %.2f\n", total,
                static_cast<long long>(jobs), GoalMs, total / GoalMs);
    // A whole month at once, the longest the page is usually asked for.
    const double month = MedianMs([&] { return data->Yield(endMs - 30 * DayMs, endMs, json, error) &&
                                                data->Failures(endMs - 30 * DayMs, endMs, json, error); });
    std::printf("  (yield and failures of all thirty days: %.1f ms)\n", month);
    data.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
    return 0;
}

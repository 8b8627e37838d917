// The figures of the line page, read from the production record (a station's records.db or
// the line's PostgreSQL) and handed out as JSON. Reads only: the SQLite file is opened
// read-only and a PostgreSQL session is made read-only before its first statement (the
// database role should be read-only as well: see the README). Every value that comes from a
// request reaches a statement as a bound parameter.
//
// Counting rules, shared by the page and its tests:
//   - a range is [fromMs, toMs) of started_at_ms, UTC milliseconds;
//   - yield counts jobs of the normal stage: good = result 'success';
//   - a unit is a serial number (scope, ledger cycle, 32-bit number); its first job is its
//     earliest finished normal job; first-pass yield = units whose first job (in the range)
//     succeeded / units whose first job lies in the range;
//   - failures count finished jobs of either stage; the failure rate of a slot is failed /
//     (success + failed), stopped jobs left out (the operator stopped them);
//   - a percentage is carried as tenths of a percent, rounded half up, in integers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "line/LineSettings.h"
#include "record/SqlSession.h"

namespace line {

// A serial number as an operator types it: hexadecimal, 1-8 digits, with an optional "0x"
// before it, "H" after it or "SN:" in front (as a tile shows it). false for anything else.
bool ParseSerial(std::string_view text, uint32_t& value);

// Tenths of a percent of part / whole, rounded half up; 0 when whole is 0.
int64_t PerMille(int64_t part, int64_t whole);

// A slot that fails far more than the other slots of its station: a worn contact of the
// fixture rather than bad mice. At least MinimumFailures failures, a rate at least
// FaultRatio times the others' and at least FaultMarginPerMille above it.
constexpr int64_t MinimumFailures = 5;
constexpr int64_t FaultRatio = 3;
constexpr int64_t FaultMarginPerMille = 100;
bool LikelyFixtureFault(int64_t slotJobs, int64_t slotFailed, int64_t otherJobs,
                        int64_t otherFailed);

// Rows started this long ago and not finished were never finished (a job takes seconds).
constexpr int64_t UnfinishedAfterMs = 5 * 60 * 1000;
constexpr int MaxRowsListed = 500;

class LineData {
public:
    using SessionFactory = std::function<std::unique_ptr<record::SqlSession>(std::string& error)>;

    LineData(Store store, SessionFactory factory, int staleAfterSeconds);
    ~LineData();

    // The record the settings name, opened for reading on first use.
    static std::unique_ptr<LineData> Open(const LineSettings& settings);

    // Each fills json with one object, or returns false with a reason (no secret in it).
    bool Stations(int64_t nowMs, std::string& json, std::string& error);
    bool Yield(int64_t fromMs, int64_t toMs, std::string& json, std::string& error);
    bool Failures(int64_t fromMs, int64_t toMs, std::string& json, std::string& error);
    bool UnitJobs(uint32_t serial, std::string& json, std::string& error);
    bool Cycles(std::string& json, std::string& error);
    bool Unfinished(int64_t nowMs, std::string& json, std::string& error);

private:
    struct Tables {
        bool jobs = false;
        bool panel = false;
        bool status = false;
        bool failDetail = false;
    };
    record::SqlSession* Session(std::string& error);
    bool Look(Tables& tables, std::string& error);
    bool Query(const char* sql, const std::vector<record::SqlParam>& params,
               std::vector<record::SqlRow>& rows, std::string& error);

    const Store m_store;
    const SessionFactory m_factory;
    const int m_staleAfterSeconds;
    std::mutex m_lock;  // one statement at a time on the one session
    std::unique_ptr<record::SqlSession> m_session;
};

}  // namespace line

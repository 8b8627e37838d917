/*
 * Answers each line-page request the same way. It takes the lock, checks which record tables
 * exist, runs fixed SQL with the range or serial bound as parameters, and folds the rows into one
 * JSON object. One session is kept and reused: Session replaces it when it reports itself
 * unhealthy, Query retries once on a fresh one, and Look drops it before every SQLite request. A
 * missing production_job table yields empty arrays rather than an error. Integer columns are read
 * through Number, which also accepts the text that sums arrive as.
 */
#include "line/LineData.h"

#include <map>
#include <utility>

#include "line/Json.h"
#include "record/PostgresSession.h"
#include "record/SqliteSession.h"

namespace line {

using record::SqlParam;
using record::SqlRow;
using record::SqlValue;

namespace {

// Builds a named integer parameter that binds to the matching :name placeholder in the statements
// below.
SqlParam Int(const char* name, int64_t value) {
    return {name, SqlValue::Int(value), true};
}

// PostgreSQL sums integers into numeric, which arrives as text.
int64_t Number(const SqlValue& value) {
    if (value.kind == SqlValue::Integer) return value.number;
    // Text is parsed in base 10, so a sum that arrives as "12" gives 12; a NULL or any other kind
    // gives 0.
    if (value.kind == SqlValue::Text) return std::strtoll(value.text.c_str(), nullptr, 10);
    return 0;
}

// Writes null for a NULL column, so the page can tell a missing value from the 0 that Number would
// give.
void OptionalNumber(Json& json, const char* key, const SqlValue& value) {
    json.Key(key);
    if (value.IsNull()) {
        json.Null();
    } else {
        json.Number(Number(value));
    }
}

// Lists which of the three tables exist. Look reads the names, so a record lacking any of them
// still answers.
const char* const SqliteTablesSql =
    "SELECT name FROM sqlite_master WHERE type = 'table' "
    "AND name IN ('production_job', 'station_panel', 'station_status')";
// Counts fail_detail columns. Failures uses the statement with reasons only when the count is 1 or
// more.
const char* const SqliteFailDetailSql =
    "SELECT COUNT(*) FROM pragma_table_info('production_job') WHERE name = 'fail_detail'";
const char* const PostgresTablesSql =
    "SELECT table_name::text FROM information_schema.tables WHERE table_schema = "
    "current_schema() AND table_name IN ('production_job', 'station_panel', 'station_status')";
const char* const PostgresFailDetailSql =
    "SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = current_schema() "
    "AND table_name = 'production_job' AND column_name = 'fail_detail'";

const char* const StatusSql =
    "SELECT station, total, succeeded, failed, language, heard_at_ms FROM station_status "
    "ORDER BY station";
// Ordered by station and then slot, so Stations appends each tile to its station's list in slot
// order.
const char* const PanelSql =
    "SELECT station, slot, colour, line1, line2, updated_at_ms FROM station_panel "
    "ORDER BY station, slot";

// Buckets each good normal job into the UTC hour it started, by integer division: 5,400,000 ms
// gives 3,600,000.
const char* const GoodPerHourSql = R"(
SELECT station, (started_at_ms / 3600000) * 3600000 AS hour_ms, COUNT(*)
FROM production_job
WHERE started_at_ms >= :from_ms AND started_at_ms < :to_ms AND stage = 'normal'
  AND result = 'success'
GROUP BY station, (started_at_ms / 3600000) * 3600000
ORDER BY station, hour_ms
)";

// One row per station: jobs, successes, failures, stops, and jobs whose result is still NULL.
const char* const StationYieldSql = R"(
SELECT station, COUNT(*),
  SUM(CASE WHEN result = 'success' THEN 1 ELSE 0 END),
  SUM(CASE WHEN result = 'failed' THEN 1 ELSE 0 END),
  SUM(CASE WHEN result = 'stopped' THEN 1 ELSE 0 END),
  SUM(CASE WHEN result IS NULL THEN 1 ELSE 0 END)
FROM production_job
WHERE started_at_ms >= :from_ms AND started_at_ms < :to_ms AND stage = 'normal'
GROUP BY station
ORDER BY station
)";

// A unit's first job: no finished normal job of the same number came before it. The index
// (serial16, ledger_cycle, started_at_ms) finds the earlier jobs of a number in its cycle
// without a pass over the record; numbers outside the ledger (ledger_cycle NULL) are looked
// up on their own, as "=" never matches a NULL. Written as a scalar look-up rather than NOT
// EXISTS: PostgreSQL turns NOT EXISTS into a join over the whole table, while a day's units
// need only a few index probes each.
#define EARLIER_JOB_OF_THE_UNIT                                                            \
    "p.serial16 = j.serial16 AND p.serial_number = j.serial_number AND p.scope = j.scope " \
    "AND p.stage = 'normal' AND p.result IS NOT NULL AND (p.started_at_ms < "              \
    "j.started_at_ms OR (p.started_at_ms = j.started_at_ms AND p.id < j.id))"
// Counts, per station, the units whose first finished normal job falls in the range, and how many
// of those succeeded. The first subquery looks for an earlier job in the same non-NULL cycle; for
// a NULL cycle it finds nothing, and the second subquery decides among NULL-cycle jobs. Two jobs
// started at the same millisecond are ordered by id, so a unit still has one first job.
const char* const FirstPassSql =
    "SELECT j.station, COUNT(*), SUM(CASE WHEN j.result = 'success' THEN 1 ELSE 0 END) "
    "FROM production_job j "
    "WHERE j.started_at_ms >= :from_ms AND j.started_at_ms < :to_ms AND j.stage = 'normal' "
    "  AND j.result IS NOT NULL AND j.serial_number IS NOT NULL "
    "  AND (SELECT p.id FROM production_job p WHERE p.ledger_cycle = j.ledger_cycle "
    "    AND " EARLIER_JOB_OF_THE_UNIT " LIMIT 1) IS NULL "
    "  AND (j.ledger_cycle IS NOT NULL OR (SELECT p.id FROM production_job p "
    "    WHERE p.ledger_cycle IS NULL AND " EARLIER_JOB_OF_THE_UNIT " LIMIT 1) IS NULL) "
    "GROUP BY j.station ORDER BY j.station";

// Selects an empty reason so its rows have the same three columns as FailStepDetailsSql, and
// Failures reads both alike.
const char* const FailStepsSql = R"(
SELECT fail_step, '', COUNT(*)
FROM production_job
WHERE started_at_ms >= :from_ms AND started_at_ms < :to_ms AND result = 'failed'
GROUP BY fail_step
ORDER BY COUNT(*) DESC, fail_step
)";

// A NULL reason is grouped together with an empty one as ''.
const char* const FailStepDetailsSql = R"(
SELECT fail_step, COALESCE(fail_detail, ''), COUNT(*)
FROM production_job
WHERE started_at_ms >= :from_ms AND started_at_ms < :to_ms AND result = 'failed'
GROUP BY fail_step, COALESCE(fail_detail, '')
ORDER BY COUNT(*) DESC, fail_step, COALESCE(fail_detail, '')
)";

// Only success and failed jobs count, so a slot's rate leaves out stopped and unfinished jobs;
// both stages are included.
const char* const SlotFailuresSql = R"(
SELECT station, slot, COUNT(*), SUM(CASE WHEN result = 'failed' THEN 1 ELSE 0 END)
FROM production_job
WHERE started_at_ms >= :from_ms AND started_at_ms < :to_ms
  AND result IN ('success', 'failed')
GROUP BY station, slot
ORDER BY station, slot
)";

// Each ledger's cycles by a walk along the ledger's own unique index, (scope, ledger_cycle,
// serial16): from a cycle to the next of its scope, or to the first of the next scope; then
// each cycle's lowest and highest number from the same index. A few index probes per cycle
// instead of a pass over every job. Every look-up is a MIN or MAX with its constraints on the
// index's leading columns, which both stores answer from the index's first or last entry.
const char* const CyclesSql = R"(
WITH RECURSIVE cycles (scope, cycle) AS (
  SELECT (SELECT MIN(scope) FROM production_job),
         (SELECT MIN(ledger_cycle) FROM production_job
          WHERE scope = (SELECT MIN(scope) FROM production_job))
  UNION ALL
  SELECT CASE WHEN (SELECT MIN(p.ledger_cycle) FROM production_job p
                    WHERE p.scope = c.scope AND p.ledger_cycle > c.cycle) IS NULL
              THEN (SELECT MIN(p.scope) FROM production_job p WHERE p.scope > c.scope)
              ELSE c.scope END,
         COALESCE((SELECT MIN(p.ledger_cycle) FROM production_job p
                   WHERE p.scope = c.scope AND p.ledger_cycle > c.cycle),
                  (SELECT MIN(p.ledger_cycle) FROM production_job p
                   WHERE p.scope = (SELECT MIN(q.scope) FROM production_job q
                                    WHERE q.scope > c.scope)))
  FROM cycles c WHERE c.scope IS NOT NULL
)
SELECT c.scope, c.cycle,
  (SELECT MIN(serial16) FROM production_job p WHERE p.scope = c.scope AND p.ledger_cycle = c.cycle),
  (SELECT MAX(serial16) FROM production_job p WHERE p.scope = c.scope AND p.ledger_cycle = c.cycle)
FROM cycles c WHERE c.scope IS NOT NULL AND c.cycle IS NOT NULL
ORDER BY c.scope, c.cycle
)";

// Counts every unfinished row, while UnfinishedSql lists at most 500, so the page can show how
// many were left out.
const char* const UnfinishedCountSql =
    "SELECT COUNT(*) FROM production_job WHERE ended_at_ms IS NULL AND started_at_ms < :before";

const char* const UnfinishedSql = R"(
SELECT id, station, slot, port_path, stage, started_at_ms, serial_number, serial16,
  firmware_crc32, tool_version
FROM production_job
WHERE ended_at_ms IS NULL AND started_at_ms < :before
ORDER BY started_at_ms DESC, id DESC
LIMIT 500
)";

// The seventeen columns UnitJobs reads by position; a change here must move the row indexes there.
#define UNIT_COLUMNS                                                                        \
    "SELECT id, station, slot, port_path, stage, started_at_ms, ended_at_ms, result, "      \
    "fail_step, serial_number, serial16, ledger_cycle, firmware_crc32, firmware_length, " \
    "tool_version, loader_version, scope FROM production_job "

// Every job whose low 16 bits match, whatever its full number; used for a serial of 0xFFFF or
// less.
const char* const Unit16Sql =
    UNIT_COLUMNS "WHERE serial16 = :serial16 ORDER BY started_at_ms, id LIMIT 500";
// Matches both the low 16 bits and the full 32-bit number.
const char* const Unit32Sql = UNIT_COLUMNS
    "WHERE serial16 = :serial16 AND serial_number = :serial ORDER BY started_at_ms, id LIMIT 500";

}  // namespace

// Strips blanks and an optional SN: prefix, then strips either a 0x prefix or an h suffix but
// never both, and reads what is left as hex. Example: " SN: 1A2Bh" gives 1A2B, which is 6699,
// while "0x1A2Bh" fails on the h.
bool ParseSerial(std::string_view text, uint32_t& value) {
    auto trim = [](std::string_view& t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    };
    trim(text);
    if (text.size() >= 3 && (text[0] == 'S' || text[0] == 's') &&
        (text[1] == 'N' || text[1] == 'n') && text[2] == ':') {
        text.remove_prefix(3);
        trim(text);
    }
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    } else if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) {
        text.remove_suffix(1);
    }
    // Eight digits at most keep the value within 32 bits. An empty remainder, such as "0x" alone,
    // is refused.
    if (text.empty() || text.size() > 8) return false;
    uint32_t parsed = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        parsed = parsed * 16 + static_cast<uint32_t>(digit);
    }
    // value is written only on success and is left untouched on failure.
    value = parsed;
    return true;
}

// Adds half the divisor before dividing, which rounds half up. For example, 1 of 3 gives
// (2000+3)/6 = 333, and 1 of 2000 gives 4000/4000 = 1. A zero or negative whole gives 0.
int64_t PerMille(int64_t part, int64_t whole) {
    if (whole <= 0) return 0;
    return (part * 2000 + whole) / (2 * whole);
}

// Worked case: 10 of 50 failing, against 9 of 450 in the other slots. It meets the minimum, 10*450
// = 4500 is not below 3*9*50 = 1350, and 200 minus 20 per mille is 180, at least 100, so it is
// flagged. With no other jobs the ratio test is skipped, and the slot needs a rate of 100 per
// mille on its own.
bool LikelyFixtureFault(int64_t slotJobs, int64_t slotFailed, int64_t otherJobs,
                        int64_t otherFailed) {
    if (slotFailed < MinimumFailures || slotJobs <= 0) return false;
    // Cross-multiplied: slotFailed / slotJobs >= FaultRatio * otherFailed / otherJobs.
    if (otherJobs > 0 && slotFailed * otherJobs < FaultRatio * otherFailed * slotJobs) return false;
    // These rates are truncated, unlike PerMille's, so they can differ by one from the rates the
    // page shows.
    const int64_t slotRate = slotFailed * 1000 / slotJobs;
    const int64_t otherRate = otherJobs > 0 ? otherFailed * 1000 / otherJobs : 0;
    return slotRate - otherRate >= FaultMarginPerMille;
}

LineData::LineData(Store store, SessionFactory factory, int staleAfterSeconds)
    : m_store(store), m_factory(std::move(factory)), m_staleAfterSeconds(staleAfterSeconds) {}

LineData::~LineData() = default;

// Builds a factory rather than a session. Nothing is opened until a request calls Session, and the
// factory can open again after a failure.
std::unique_ptr<LineData> LineData::Open(const LineSettings& settings) {
    SessionFactory factory;
    if (settings.store == Store::Sqlite) {
        // Captured by value so the factory stays valid after the settings object is gone.
        const std::filesystem::path file = settings.sqliteFile;
        factory = [file](std::string& error) -> std::unique_ptr<record::SqlSession> {
            return record::SqliteSession::OpenForReading(file, error);
        };
    } else {
        const std::string connection = settings.connection;
        factory = [connection](std::string& error) -> std::unique_ptr<record::SqlSession> {
            auto session = record::PostgresSession::Connect(connection, error);
            // The page never writes: a statement that would is refused by the server too.
            if (session && !session->Run("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY",
                                         {}, nullptr, nullptr, error)) {
                // A session that cannot be made read-only is dropped and reported through error
                // rather than used.
                return nullptr;
            }
            // Caps each statement at 30 seconds on the server, so a slow query fails instead of
            // holding m_lock for every other request.
            if (session &&
                !session->Run("SET statement_timeout = 30000", {}, nullptr, nullptr, error)) {
                return nullptr;
            }
            return session;
        };
    }
    return std::make_unique<LineData>(settings.store, std::move(factory),
                                      settings.staleAfterSeconds);
}

// Returns the kept session, opening one through the factory when there is none or when the kept
// one reports itself unhealthy. Returns null with error set when the factory fails.
record::SqlSession* LineData::Session(std::string& error) {
    if (m_session && !m_session->Healthy()) m_session.reset();
    if (!m_session) m_session = m_factory(error);
    return m_session.get();
}

// Runs a statement into rows. On failure the session is dropped and the statement runs once more
// on a new one, and the second error is the one reported. rows is cleared before each try, so a
// partial first result never mixes in.
bool LineData::Query(const char* sql, const std::vector<SqlParam>& params,
                     std::vector<SqlRow>& rows, std::string& error) {
    rows.clear();
    record::SqlSession* session = Session(error);
    if (!session) return false;
    if (session->Run(sql, params, &rows, nullptr, error)) return true;
    // A dropped connection or a replaced file: one fresh session before giving up.
    m_session.reset();
    session = Session(error);
    rows.clear();
    return session && session->Run(sql, params, &rows, nullptr, error);
}

// Records which tables exist and whether production_job has fail_detail; fail_detail is not
// checked when production_job is missing. Every request calls this first, so tables created while
// the page runs are picked up.
bool LineData::Look(Tables& tables, std::string& error) {
    // A SQLite record with no writer is read as an unchanging file: a fresh look for every
    // request, so a station that starts writing meanwhile is seen.
    if (m_store == Store::Sqlite) m_session.reset();
    std::vector<SqlRow> rows;
    const bool sqlite = m_store == Store::Sqlite;
    if (!Query(sqlite ? SqliteTablesSql : PostgresTablesSql, {}, rows, error)) return false;
    for (const SqlRow& row : rows) {
        const std::string& name = row[0].text;
        if (name == "production_job") tables.jobs = true;
        if (name == "station_panel") tables.panel = true;
        if (name == "station_status") tables.status = true;
    }
    if (!tables.jobs) return true;
    if (!Query(sqlite ? SqliteFailDetailSql : PostgresFailDetailSql, {}, rows, error)) return false;
    tables.failDetail = !rows.empty() && Number(rows[0][0]) > 0;
    return true;
}

// Builds the station list from station_status and station_panel, either of which may be missing.
bool LineData::Stations(int64_t nowMs, std::string& out, std::string& error) {
    std::lock_guard lock(m_lock);
    Tables tables;
    if (!Look(tables, error)) return false;
    std::vector<SqlRow> status, panel;
    if (tables.status && !Query(StatusSql, {}, status, error)) return false;
    if (tables.panel && !Query(PanelSql, {}, panel, error)) return false;
    // Stations known from either table: a panel without a status row is still shown.
    std::map<std::string, const SqlRow*> statusOf;
    for (const SqlRow& row : status) statusOf[row[0].text] = &row;
    std::map<std::string, std::vector<const SqlRow*>> tilesOf;
    for (const SqlRow& row : panel) tilesOf[row[0].text].push_back(&row);
    // operator[] adds an empty tile list for a station with status but no panel rows, so that
    // station is still listed.
    for (const auto& [station, row] : statusOf) tilesOf[station];

    // Example: a 30-second stale time at now 100000 gives 70000, so a station last heard at 69999
    // is stale.
    const int64_t staleBefore = nowMs - int64_t{m_staleAfterSeconds} * 1000;
    Json json;
    json.BeginObject().Key("now_ms").Number(nowMs);
    json.Key("stale_after_ms").Number(int64_t{m_staleAfterSeconds} * 1000);
    json.Key("published").Bool(tables.panel || tables.status);
    json.Key("stations").BeginArray();
    for (const auto& [station, tiles] : tilesOf) {
        json.BeginObject().Key("station").String(station);
        const auto found = statusOf.find(station);
        if (found != statusOf.end()) {
            const SqlRow& row = *found->second;
            json.Key("total").Number(Number(row[1]));
            json.Key("succeeded").Number(Number(row[2]));
            json.Key("failed").Number(Number(row[3]));
            json.Key("language").String(row[4].text);
            json.Key("heard_at_ms").Number(Number(row[5]));
            json.Key("stale").Bool(Number(row[5]) < staleBefore);
        } else {
            // A station known only from its panel has no heard time and always shows as stale.
            json.Key("heard_at_ms").Null().Key("stale").Bool(true);
        }
        json.Key("tiles").BeginArray();
        for (const SqlRow* tile : tiles) {
            json.BeginObject()
                .Key("slot").Number(Number((*tile)[1]))
                .Key("colour").String((*tile)[2].text)
                .Key("line1").String((*tile)[3].text)
                .Key("line2").String((*tile)[4].text)
                .Key("updated_at_ms").Number(Number((*tile)[5]))
                .EndObject();
        }
        json.EndArray().EndObject();
    }
    json.EndArray().EndObject();
    out = json.Text();
    return true;
}

bool LineData::Yield(int64_t fromMs, int64_t toMs, std::string& out, std::string& error) {
    std::lock_guard lock(m_lock);
    Tables tables;
    if (!Look(tables, error)) return false;
    const std::vector<SqlParam> range = {Int("from_ms", fromMs), Int("to_ms", toMs)};
    std::vector<SqlRow> hours, stations, firstPass;
    // When production_job is missing the queries are skipped and the arrays come out empty. When
    // any query fails, the whole answer fails.
    if (tables.jobs && (!Query(GoodPerHourSql, range, hours, error) ||
                        !Query(StationYieldSql, range, stations, error) ||
                        !Query(FirstPassSql, range, firstPass, error))) {
        return false;
    }
    std::map<std::string, std::pair<int64_t, int64_t>> firstOf;
    for (const SqlRow& row : firstPass) firstOf[row[0].text] = {Number(row[1]), Number(row[2])};

    Json json;
    json.BeginObject().Key("from_ms").Number(fromMs).Key("to_ms").Number(toMs);
    json.Key("hours").BeginArray();
    for (const SqlRow& row : hours) {
        json.BeginObject()
            .Key("station").String(row[0].text)
            .Key("hour_ms").Number(Number(row[1]))
            .Key("good").Number(Number(row[2]))
            .EndObject();
    }
    json.EndArray().Key("stations").BeginArray();
    for (const SqlRow& row : stations) {
        // operator[] gives {0, 0} for a station with no first-pass row, so units and
        // first_pass_permille come out 0 rather than missing.
        const auto [units, firstGood] = firstOf[row[0].text];
        // Stopped and unfinished jobs stay out of the yield divisor: 90 good and 10 failed give
        // 900 per mille whatever the stops.
        const int64_t good = Number(row[2]), failed = Number(row[3]);
        json.BeginObject()
            .Key("station").String(row[0].text)
            .Key("jobs").Number(Number(row[1]))
            .Key("good").Number(good)
            .Key("failed").Number(failed)
            .Key("stopped").Number(Number(row[4]))
            .Key("unfinished").Number(Number(row[5]))
            .Key("yield_permille").Number(PerMille(good, good + failed))
            .Key("units").Number(units)
            .Key("first_pass_good").Number(firstGood)
            .Key("first_pass_permille").Number(PerMille(firstGood, units))
            .EndObject();
    }
    json.EndArray().EndObject();
    out = json.Text();
    return true;
}

bool LineData::Failures(int64_t fromMs, int64_t toMs, std::string& out, std::string& error) {
    std::lock_guard lock(m_lock);
    Tables tables;
    if (!Look(tables, error)) return false;
    const std::vector<SqlParam> range = {Int("from_ms", fromMs), Int("to_ms", toMs)};
    std::vector<SqlRow> steps, slots;
    // Reasons are queried only when the record keeps fail_detail.
    if (tables.jobs &&
        (!Query(tables.failDetail ? FailStepDetailsSql : FailStepsSql, range, steps, error) ||
         !Query(SlotFailuresSql, range, slots, error))) {
        return false;
    }
    // Steps by their failures, most first; each with its reasons.
    std::map<std::string, int64_t> stepTotal;
    int64_t allFailed = 0;
    for (const SqlRow& row : steps) {
        // With reasons kept, a step has one row per reason, and these are summed back into one
        // count per step.
        stepTotal[row[0].text] += Number(row[2]);
        allFailed += Number(row[2]);
    }
    // The map is ordered by step name, and stable_sort keeps that order among steps with equal
    // counts.
    std::vector<std::pair<std::string, int64_t>> ordered(stepTotal.begin(), stepTotal.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });

    Json json;
    json.BeginObject().Key("from_ms").Number(fromMs).Key("to_ms").Number(toMs);
    json.Key("failed").Number(allFailed).Key("reasons_kept").Bool(tables.failDetail);
    json.Key("steps").BeginArray();
    // Running total for the cumulative share: step counts of 6, 3 and 1 give 600, 900 and 1000 per
    // mille.
    int64_t cumulative = 0;
    for (const auto& [step, count] : ordered) {
        cumulative += count;
        json.BeginObject().Key("step").String(step).Key("count").Number(count);
        json.Key("cumulative_permille").Number(PerMille(cumulative, allFailed));
        json.Key("reasons").BeginArray();
        // Scans every step row for each step. Without fail_detail the reasons array stays empty,
        // since those rows carry only ''.
        for (const SqlRow& row : steps) {
            if (row[0].text != step || !tables.failDetail) continue;
            json.BeginObject()
                .Key("reason").String(row[1].text)
                .Key("count").Number(Number(row[2]))
                .EndObject();
        }
        json.EndArray().EndObject();
    }
    json.EndArray();

    // Station totals over all slots. Each slot's own figures are subtracted from them to get the
    // other slots' jobs and failures.
    std::map<std::string, std::pair<int64_t, int64_t>> stationTotal;
    for (const SqlRow& row : slots) {
        auto& total = stationTotal[row[0].text];
        total.first += Number(row[2]);
        total.second += Number(row[3]);
    }
    json.Key("slots").BeginArray();
    for (const SqlRow& row : slots) {
        // Example: in a station with 500 jobs and 19 failures, a slot with 50 jobs and 10 failures
        // leaves the others 450 and 9.
        const int64_t jobs = Number(row[2]), failed = Number(row[3]);
        const auto& total = stationTotal[row[0].text];
        json.BeginObject()
            .Key("station").String(row[0].text)
            .Key("slot").Number(Number(row[1]))
            .Key("jobs").Number(jobs)
            .Key("failed").Number(failed)
            .Key("rate_permille").Number(PerMille(failed, jobs))
            .Key("others_rate_permille")
            .Number(PerMille(total.second - failed, total.first - jobs))
            .Key("flagged")
            .Bool(LikelyFixtureFault(jobs, failed, total.first - jobs, total.second - failed))
            .EndObject();
    }
    json.EndArray().EndObject();
    out = json.Text();
    return true;
}

// A serial above 0xFFFF is matched on both its low 16 bits and its full value: 0x12345 looks up
// serial16 0x2345 and serial 0x12345. A serial of 0xFFFF or less matches every job with those low
// bits.
bool LineData::UnitJobs(uint32_t serial, std::string& out, std::string& error) {
    std::lock_guard lock(m_lock);
    Tables tables;
    if (!Look(tables, error)) return false;
    std::vector<SqlRow> rows;
    if (tables.jobs) {
        const bool wide = serial > 0xFFFF;
        std::vector<SqlParam> params = {Int("serial16", serial & 0xFFFF)};
        if (wide) params.push_back(Int("serial", serial));
        if (!Query(wide ? Unit32Sql : Unit16Sql, params, rows, error)) return false;
    }
    Json json;
    json.BeginObject().Key("serial").Number(serial).Key("jobs").BeginArray();
    for (const SqlRow& row : rows) {
        json.BeginObject().Key("id").Number(Number(row[0]));
        json.Key("station").String(row[1].text).Key("slot").Number(Number(row[2]));
        json.Key("port").String(row[3].text).Key("stage").String(row[4].text);
        json.Key("started_at_ms").Number(Number(row[5]));
        // Columns that can be NULL go out as null rather than 0.
        OptionalNumber(json, "ended_at_ms", row[6]);
        json.Key("result").String(row[7].text).Key("fail_step").String(row[8].text);
        OptionalNumber(json, "serial_number", row[9]);
        OptionalNumber(json, "serial16", row[10]);
        OptionalNumber(json, "cycle", row[11]);
        json.Key("firmware_crc32").Number(Number(row[12]));
        json.Key("firmware_length").Number(Number(row[13]));
        json.Key("tool_version").String(row[14].text);
        json.Key("loader_version").String(row[15].text);
        json.Key("scope").String(row[16].text);
        json.EndObject();
    }
    json.EndArray().EndObject();
    out = json.Text();
    return true;
}

// One row per scope and cycle, with its lowest and highest serial16. An empty table gives an empty
// list, since the walk's first row is all NULL and is filtered out.
bool LineData::Cycles(std::string& out, std::string& error) {
    std::lock_guard lock(m_lock);
    Tables tables;
    if (!Look(tables, error)) return false;
    std::vector<SqlRow> rows;
    if (tables.jobs && !Query(CyclesSql, {}, rows, error)) return false;
    Json json;
    json.BeginObject().Key("cycles").BeginArray();
    for (const SqlRow& row : rows) {
        json.BeginObject()
            .Key("scope").String(row[0].text)
            .Key("cycle").Number(Number(row[1]))
            .Key("low").Number(Number(row[2]))
            .Key("high").Number(Number(row[3]))
            .EndObject();
    }
    json.EndArray().EndObject();
    out = json.Text();
    return true;
}

bool LineData::Unfinished(int64_t nowMs, std::string& out, std::string& error) {
    std::lock_guard lock(m_lock);
    Tables tables;
    if (!Look(tables, error)) return false;
    std::vector<SqlRow> count, rows;
    // before is five minutes earlier than now: at 1,000,000 ms it is 700,000, so a job started at
    // 699,999 and not yet ended is listed.
    const std::vector<SqlParam> before = {Int("before", nowMs - UnfinishedAfterMs)};
    if (tables.jobs && (!Query(UnfinishedCountSql, before, count, error) ||
                        !Query(UnfinishedSql, before, rows, error))) {
        return false;
    }
    Json json;
    // count may exceed the listed rows, which stop at 500, newest first.
    json.BeginObject().Key("count").Number(count.empty() ? 0 : Number(count[0][0]));
    json.Key("rows").BeginArray();
    for (const SqlRow& row : rows) {
        json.BeginObject().Key("id").Number(Number(row[0]));
        json.Key("station").String(row[1].text).Key("slot").Number(Number(row[2]));
        json.Key("port").String(row[3].text).Key("stage").String(row[4].text);
        json.Key("started_at_ms").Number(Number(row[5]));
        OptionalNumber(json, "serial_number", row[6]);
        OptionalNumber(json, "serial16", row[7]);
        json.Key("firmware_crc32").Number(Number(row[8]));
        json.Key("tool_version").String(row[9].text);
        json.EndObject();
    }
    json.EndArray().EndObject();
    out = json.Text();
    return true;
}

}  // namespace line

/*
 * Builds the SQLite record the line page tests read: it creates the schema from record::SchemaSql,
 * can drop the fail_detail column, then inside one transaction writes production jobs through
 * Writer and afterwards the panel tiles and station status rows. Random choices come from an
 * mt19937 with a fixed seed, so a given build writes the same rows each run, while the tests still
 * compute their expectations from the file itself. Stations() supplies the ten station names,
 * several of them markup or quoted text, and LocalTime formats times in the seeded zone for
 * comparison with the page.
 */
#include "LineSeed.h"

#include <sqlite3.h>

#include <ctime>
#include <random>
#include <stdexcept>

#include "record/RecordStatements.h"

namespace seed {

namespace {

// Throws with SQLite's message and the failing statement, or "?" when SQLite gives no message.
void Exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string reason = message ? message : "?";
        sqlite3_free(message);
        throw std::runtime_error("seed: " + reason + " in " + sql);
    }
}

// Defaults describe a finished normal-stage job on slot 1 with no serial and no ledger cycle.
struct Job {
    std::string scope, station;
    int slot = 1;
    std::string stage = "normal";
    int64_t started = 0;
    bool finished = true;
    std::string result;
    std::string step, detail;
    int64_t serial = -1;  // -1: none
    int cycle = 0;        // 0: outside the ledger
};

class Writer {
public:
    // Two insert forms, with 17 or 16 columns, so the same Writer fills a record with or without
    // the fail_detail column.
    Writer(sqlite3* db, bool withDetail) : m_db(db) {
        const char* sql = withDetail
                              ? "INSERT INTO production_job (scope, station, slot, port_path, "
                                "loader_version, stage, started_at_ms, ended_at_ms, result, "
                                "fail_step, serial_number, serial16, ledger_cycle, "
                                "firmware_crc32, firmware_length, tool_version, fail_detail) "
                                "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"
                              : "INSERT INTO production_job (scope, station, slot, port_path, "
                                "loader_version, stage, started_at_ms, ended_at_ms, result, "
                                "fail_step, serial_number, serial16, ledger_cycle, "
                                "firmware_crc32, firmware_length, tool_version) "
                                "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
        if (sqlite3_prepare_v2(db, sql, -1, &m_insert, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        m_withDetail = withDetail;
    }
    ~Writer() { sqlite3_finalize(m_insert); }

    // Reset reuses the one prepared statement; each call binds every parameter again, so nothing
    // carries over from the previous job.
    void Add(const Job& job) {
        sqlite3_reset(m_insert);
        auto text = [&](int i, const std::string& value) {
            // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because several values
            // are temporaries that die at the end of the call.
            sqlite3_bind_text(m_insert, i, value.c_str(), -1, SQLITE_TRANSIENT);
        };
        text(1, job.scope);
        text(2, job.station);
        sqlite3_bind_int(m_insert, 3, job.slot);
        // Port path derives from the slot, slot 5 giving "1-5.2".
        text(4, "1-" + std::to_string(job.slot) + ".2");
        text(5, "1.07");
        text(6, job.stage);
        sqlite3_bind_int64(m_insert, 7, job.started);
        // Finished jobs end 9,000 ms after they start; unfinished ones get a NULL end and a NULL
        // result, which the page treats as unfinished.
        if (job.finished) {
            sqlite3_bind_int64(m_insert, 8, job.started + 9000);
            text(9, job.result);
        } else {
            sqlite3_bind_null(m_insert, 8);
            sqlite3_bind_null(m_insert, 9);
        }
        // The step is always bound as text, so jobs without one hold an empty string rather than
        // NULL.
        text(10, job.step);
        if (job.serial >= 0) {
            sqlite3_bind_int64(m_insert, 11, job.serial);
            // serial16 keeps the low 16 bits, 0x12345 giving 0x2345.
            sqlite3_bind_int64(m_insert, 12, job.serial & 0xFFFF);
        } else {
            sqlite3_bind_null(m_insert, 11);
            sqlite3_bind_null(m_insert, 12);
        }
        // Cycle 0 is stored as NULL; the tests' IFNULL(ledger_cycle, 0) maps it back when grouping
        // units.
        if (job.cycle > 0) {
            sqlite3_bind_int(m_insert, 13, job.cycle);
        } else {
            sqlite3_bind_null(m_insert, 13);
        }
        // Every row gets the same checksum, length and tool version.
        sqlite3_bind_int64(m_insert, 14, 0x5EED1234);
        sqlite3_bind_int(m_insert, 15, 11776);
        text(16, "2.2");
        if (m_withDetail) text(17, job.detail);
        if (sqlite3_step(m_insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(m_db));
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_insert = nullptr;
    bool m_withDetail = false;
};

// Details holds an empty entry, so some failures carry no reason.
const char* const Steps[] = {"Verify failed", "Erase failed", "Write failed", "Info block failed",
                             "Device lost"};
const char* const Details[] = {"CRC mismatch at block 7", "no reply in 2000 ms", "", "short reply"};

}  // namespace

// Names are listed in seed order, which BadStation, StaleStations and the indices used in
// WriteRecord refer to; the tests sort them with SQL instead.
const std::vector<std::string>& Stations() {
    static const std::vector<std::string> names = {
        "ST-01",
        "<script>document.title='pwned'</script>",
        "\"Quoted\" 'station' & co",
        "工位三",
        "<img src=x onerror=\"document.title='pwned'\">",
        "ST-06",
        "ST-07",
        "工位八",
        "ST-09",
        "測試站十",
    };
    return names;
}

std::string LocalTime(int64_t ms) {
    // Shifting by ZoneOffsetMs and formatting with gmtime_r makes the result independent of the
    // process's TZ and of daylight-saving rules.
    const std::time_t seconds = static_cast<std::time_t>((ms + ZoneOffsetMs) / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

void WriteRecord(const std::filesystem::path& file, bool withFailDetail) {
    // An old file is removed first so no earlier rows remain.
    std::filesystem::remove(file);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("seed: open");
    // Closes the connection on every way out, including throws; Writer is declared later and so is
    // destroyed first, finalizing its statement before the close.
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close(db); }
    } closer{db};
    // SchemaSql ends with a null entry; only the first "@ID@" in each statement is replaced.
    for (const char* const* statement = record::SchemaSql; *statement; ++statement) {
        std::string sql = *statement;
        const size_t at = sql.find("@ID@");
        if (at != std::string::npos) sql.replace(at, 4, "INTEGER PRIMARY KEY");
        Exec(db, sql);
    }
    // A record made before the failure reasons were kept lacks their column.
    if (!withFailDetail) Exec(db, "ALTER TABLE production_job DROP COLUMN fail_detail");
    // All rows go in one transaction; a throw skips the COMMIT and leaves nothing committed.
    Exec(db, "BEGIN");
    Writer writer(db, withFailDetail);
    std::mt19937 random(20261201);
    auto uniform = [&](int64_t low, int64_t high) {
        return std::uniform_int_distribution<int64_t>(low, high)(random);
    };
    const auto& names = Stations();
    // One counter shared by every ledger station, so their serials run on from one another within
    // cycle 1.
    int64_t ledgerNext = 0x0100;
    for (int s = 0; s < static_cast<int>(names.size()); ++s) {
        // Fixed stations use their own name as scope and their own serial block, station 2
        // starting at 0x2800.
        const bool fixed = s < 5;  // operators who fixed the numbers: retries keep theirs
        int64_t fixedNext = 0x2000 + s * 0x400;
        for (int slot = 1; slot <= 16; ++slot) {
            // Between 20 and 26 jobs per slot; station 3, slot 5 gives 8 % 7 = 1, so 21 jobs.
            const int count = 20 + (s + slot) % 7;
            for (int k = 0; k < count; ++k) {
                Job job;
                job.station = names[s];
                job.scope = fixed ? names[s] : "line-1";
                job.slot = slot;
                // Starts fall within the day, at least a minute before its end.
                job.started = DayStartMs + uniform(0, 24LL * 3600 * 1000 - 60000);
                const int failPercent = (s == BadStation && slot == BadSlot) ? 50 : 4;
                // A roll below failPercent fails, the next two values stop, the rest succeed: 4%,
                // 2% and 94% normally.
                const int64_t roll = uniform(0, 99);
                if (roll < failPercent) {
                    job.result = "failed";
                    // One draw in five picks "Device lost"; otherwise a second draw picks among
                    // the first four steps.
                    job.step = Steps[uniform(0, 4) % 5 == 4 ? 4 : uniform(0, 3)];
                    job.detail = Details[uniform(0, 3)];
                } else if (roll < failPercent + 2) {
                    job.result = "stopped";
                    job.step = "Stopped";
                } else {
                    job.result = "success";
                }
                // The erase job is copied before the serial is set, so erase rows carry no serial;
                // they fail once in 50.
                if (s == 9) {  // a two-stage station: an erase-only job before each
                    Job erase = job;
                    erase.stage = "erase";
                    erase.started = job.started - 30000;
                    erase.result = uniform(0, 49) == 0 ? "failed" : "success";
                    erase.step = erase.result == "failed" ? "Erase failed" : "";
                    erase.detail = "";
                    writer.Add(erase);
                }
                if (fixed) {
                    job.serial = fixedNext++;
                } else {
                    job.serial = ledgerNext++;
                    job.cycle = 1;
                }
                writer.Add(job);
                // A failed mouse of a fixed-number station is tried again with its number.
                if (fixed && job.result == "failed" && uniform(0, 9) < 6) {
                    Job retry = job;
                    retry.started = std::min(job.started + 120000, DayEndMs - 1000);
                    retry.result = uniform(0, 9) < 8 ? "success" : "failed";
                    retry.step = retry.result == "failed" ? "Write failed" : "";
                    retry.detail = "";
                    writer.Add(retry);
                }
            }
        }
    }
    // The ledger's second cycle and another station's own ledger.
    for (int i = 0; i < 12; ++i) {
        Job job;
        job.scope = "line-1";
        job.station = names[6];
        job.slot = 1 + i;
        // Starting at hour 20, one job a minute on slots 1 to 12, with serials 0x0001 to 0x000C.
        job.started = DayStartMs + 20LL * 3600 * 1000 + i * 60000;
        job.result = "success";
        job.serial = 0x0001 + i;
        job.cycle = 2;
        writer.Add(job);
    }
    for (int i = 0; i < 5; ++i) {
        Job job;
        job.scope = names[8];  // a station keeping its own ledger
        job.station = names[8];
        job.slot = 16;
        job.started = DayStartMs + 22LL * 3600 * 1000 + i * 60000;
        job.result = "success";
        // Serials step by three from 0x0500 in that station's own scope.
        job.serial = 0x0500 + i * 3;
        job.cycle = 1;
        writer.Add(job);
    }
    // The returned unit's history: failed twice at two stations, then good.
    const int64_t unitStart = DayStartMs + 9LL * 3600 * 1000 + 17 * 60000 + 5000;
    // Fields follow Job's order: scope, station, slot, stage, start, finished, result, step,
    // detail, serial, cycle; all three share scope names[0], so the second station's job belongs
    // to the same unit.
    const Job unitJobs[] = {
        {names[0], names[0], 2, "normal", unitStart, true, "failed", "Verify failed",
         "CRC mismatch at block 7", KnownUnit, 0},
        {names[0], names[2], 5, "normal", unitStart + 600000, true, "failed", "Write failed",
         "no reply in 2000 ms", KnownUnit, 0},
        {names[0], names[0], 9, "normal", unitStart + 1800000, true, "success", "", "", KnownUnit,
         0},
    };
    for (const Job& job : unitJobs) writer.Add(job);
    // Rows started and never finished (a station lost power mid-job).
    for (int i = 0; i < 3; ++i) {
        Job job;
        job.scope = "line-1";
        job.station = names[5 + i];
        job.slot = 3 + i;
        job.started = DayStartMs + (11LL + i) * 3600 * 1000;
        job.finished = false;
        job.serial = 0x0F00 + i;
        job.cycle = 1;
        writer.Add(job);
    }

    // The panels, as the stations publish them.
    sqlite3_stmt* tile = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO station_panel (station, slot, colour, line1, line2, "
                       "updated_at_ms) VALUES (?,?,?,?,?,?)",
                       -1, &tile, nullptr);
    sqlite3_stmt* status = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO station_status (station, total, succeeded, failed, "
                       "language, heard_at_ms) VALUES (?,?,?,?,?,?)",
                       -1, &status, nullptr);
    // Plain "#rrggbb" colours, one per tile kind.
    const char* const colours[] = {"#ffffff", "#ffff00", "#00ff00", "#ff0000"};
    for (int s = 0; s < static_cast<int>(names.size()); ++s) {
        // These three stations show Chinese panel text and report language zh-CN.
        const bool chinese = s == 3 || s == 7 || s == 9;
        for (int slot = 1; slot <= 16; ++slot) {
            // Tiles rotate through four kinds; station 1, slot 3 gives kind 0; kinds 0 and 3 leave
            // the second line empty.
            const int kind = (slot + s) % 4;
            std::string line1, line2;
            switch (kind) {
                case 0: line1 = chinese ? "无设备" : "No device"; break;
                case 1:
                    line1 = "Device" + std::to_string(slot) + " Arrival";
                    // Counts down with the slot, slot 12 giving 8.
                    line2 = "TimesLeft:" + std::to_string(10 - slot % 10);
                    break;
                case 2:
                    line1 = chinese ? "成功" : "Successful";
                    line2 = "SN:" + std::to_string(1000 + slot * 7) + "H";
                    break;
                default: line1 = chinese ? "校验失败" : "Verify failed"; break;
            }
            // A tile with markup, an ampersand and quotes, which the page must show as text.
            if (s == 1 && slot == 1) line1 = "<b>bold</b> & \"quoted\"";
            std::string colour = colours[kind];
            // A colour value that is not seven characters, so the tests expect the tile to have no
            // style attribute.
            if (s == 2 && slot == 16) colour = "red;background:url(http://x/)";
            sqlite3_reset(tile);
            sqlite3_bind_text(tile, 1, names[s].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(tile, 2, slot);
            sqlite3_bind_text(tile, 3, colour.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(tile, 4, line1.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(tile, 5, line2.c_str(), -1, SQLITE_TRANSIENT);
            // Panels are updated 20 seconds before the seeded now.
            sqlite3_bind_int64(tile, 6, NowMs - 20000);
            sqlite3_step(tile);
        }
        bool stale = false;
        for (int index : StaleStations) stale = stale || index == s;
        sqlite3_reset(status);
        sqlite3_bind_text(status, 1, names[s].c_str(), -1, SQLITE_TRANSIENT);
        // Counters derive from the station index, station 2 giving 426 total, 402 succeeded and 24
        // failed.
        sqlite3_bind_int(status, 2, 400 + s * 13);
        sqlite3_bind_int(status, 3, 380 + s * 11);
        sqlite3_bind_int(status, 4, 20 + s * 2);
        sqlite3_bind_text(status, 5, chinese ? "zh-CN" : "en", -1, SQLITE_TRANSIENT);
        // Stale stations were last heard an hour before the seeded now, the rest 10 seconds
        // before.
        sqlite3_bind_int64(status, 6, stale ? NowMs - 3600 * 1000 : NowMs - 10000);
        sqlite3_step(status);
    }
    // Both statements are finalized before the commit and before Closer closes the connection.
    sqlite3_finalize(tile);
    sqlite3_finalize(status);
    Exec(db, "COMMIT");
}

}  // namespace seed

// The line page in headless Chromium against a seeded record: every figure the page shows is
// checked against the same figure computed here with SQL of its own; then the hostile cases.
// MPTOOL_LINE_SCREENSHOTS=<folder> also saves each view at 1280x800 and 800x600.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "HttpProbe.h"
#include "LineSeed.h"
#include "line/LineData.h"
#include "line/LineServer.h"
#include "support/TempDir.h"

namespace {

using Figures = std::map<std::string, std::string>;

// Replaces each HTML entity the page's serialiser can emit, one kind at a time; "&amp;" comes last
// so a literal "&amp;lt;" ends as "&lt;" instead of being decoded twice into "<".
std::string Decode(std::string text) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "},
        {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        // The search resumes one character past the replacement, so the inserted text is never
        // scanned again for the same entity.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
            text.replace(at, std::strlen(from), to);
        }
    }
    return text;
}

// Every element with data-fig: its own text up to its first child element.
Figures FiguresOf(const std::string& dom) {
    Figures figures;
    // Needs a tag name followed by a space, so only tags with attributes match; the second group
    // stops at the first "<", which keeps the text of any nested element out.
    static const std::regex figure(R"re(<[a-z0-9]+ [^>]*?data-fig="([^"]+)"[^>]*>([^<]*))re");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), figure);
         it != std::sregex_iterator(); ++it) {
        // A data-fig name that appears twice keeps the text of its last occurrence.
        figures[(*it)[1]] = Decode((*it)[2]);
    }
    return figures;
}

// Rounds to tenths of a percent and prints them as "whole.tenth%"; for example 19 of 20 gives 950
// and "95.0%", 1 of 3 gives 333 and "33.3%", and a zero whole gives "0.0%".
std::string Permille(int64_t part, int64_t whole) {
    const int64_t value = whole ? std::llround(1000.0 * part / whole) : 0;
    return std::to_string(value / 10) + "." + std::to_string(value % 10) + "%";
}

// Uppercase hex, zero-padded to the given width; 0x1A2B with 4 digits gives "1A2B" and 0xAB with 8
// gives "000000AB".
std::string Hex(int64_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

class LinePage : public ::testing::Test {
protected:
    // Builds one seeded record, one LineData and one server thread that every test in the suite
    // shares; the server's port is not fixed here but read back through Port() in Url.
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        s_record = *s_dir / "records.db";
        seed::WriteRecord(s_record, true);
        line::LineSettings settings;
        settings.port = 0;
        settings.sqliteFile = s_record;
        s_data = line::LineData::Open(settings).release();
        std::string chart;
        // The chart script is read whole; when the file cannot be opened the server is given an
        // empty string.
        if (FILE* file = std::fopen(MPTOOL_CHARTJS_FILE, "rb")) {
            char buffer[65536];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) chart.append(buffer, got);
            std::fclose(file);
        }
        // The clock handed to the server always answers seed::NowMs, so staleness on the page is
        // judged against the seeded moment and not the machine's time.
        s_server = new line::LineServer(*s_data, settings, chart, [] { return seed::NowMs; });
        std::string error;
        // An ASSERT here only returns from SetUpTestSuite, leaving the remaining statics unset.
        ASSERT_TRUE(s_server->Bind(error)) << error;
        s_thread = new std::thread([] { s_server->Run(); });
        // A second, read-only connection lets the tests compute their own figures independently of
        // LineData.
        sqlite3_open_v2(s_record.c_str(), &s_db, SQLITE_OPEN_READONLY, nullptr);
    }
    // The server is stopped before the thread is joined, and both before the server and the data
    // it reads are deleted; the temporary folder goes last, after the test's own connection is
    // closed.
    static void TearDownTestSuite() {
        s_server->Stop();
        s_thread->join();
        delete s_thread;
        delete s_server;
        delete s_data;
        sqlite3_close(s_db);
        delete s_dir;
    }

    // The view and its query go after "#", so they reach the page's script rather than the
    // server's request path.
    static std::string Url(const std::string& hash) {
        return "http://127.0.0.1:" + std::to_string(s_server->Port()) + "/#" + hash;
    }

    // Chromium as Debian ships it, each run with a fresh profile, in the seeded day's zone.
    static std::string Chromium(const std::string& extra, const std::string& url) {
        // The profile folder is removed when this call returns, so no state carries between runs.
        TempDir profile;
        // The URL is single-quoted for the shell because the hashes contain "?" and "&"; stderr is
        // discarded so only what Chromium writes to stdout, the dumped DOM, comes back.
        const std::string command =
            "TZ=" + std::string(seed::Zone) +
            " chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
            "--disable-background-networking --disable-component-update --disable-sync "
            "--disable-dev-shm-usage --hide-scrollbars --user-data-dir=" +
            profile.Path().string() + " --virtual-time-budget=20000 " + extra + " '" + url +
            "' 2>/dev/null";
        // An empty string is returned when the command cannot be started.
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[65536];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
            pclose(pipe);
        }
        return out;
    }

    // The page once it has drawn the view (a busy machine may need a second look).
    static std::string Dom(const std::string& hash, const std::string& view) {
        std::string dom;
        // Up to three runs; a view counts as drawn only when the body carries data-ready equal to
        // that view's name.
        for (int attempt = 0; attempt < 3; ++attempt) {
            dom = Chromium("--dump-dom", Url(hash));
            if (dom.find("data-ready=\"" + view + "\"") != std::string::npos) return dom;
        }
        // A non-fatal failure: the last dump is still returned, and the page.at lookups that
        // follow will then throw on missing figures.
        ADD_FAILURE() << "the page never finished drawing " << hash << ":\n" << dom.substr(0, 2000);
        return dom;
    }

    // Returns every column of every row as text, NULL as an empty string, so results compare
    // directly with the page's strings.
    static std::vector<std::vector<std::string>> Sql(const std::string& sql) {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(s_db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
            << sqlite3_errmsg(s_db);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const auto* text = sqlite3_column_text(statement, c);
                row.push_back(text ? reinterpret_cast<const char*>(text) : "");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        return rows;
    }

    // The half-open span [DayStartMs, DayEndMs) with a space on each side, so it can be spliced
    // between "AND" and "GROUP BY".
    static std::string Range() {
        return " started_at_ms >= " + std::to_string(seed::DayStartMs) + " AND started_at_ms < " +
               std::to_string(seed::DayEndMs) + " ";
    }

    // Raw pointers because these live for the whole suite: created in SetUpTestSuite and released
    // in TearDownTestSuite.
    static inline TempDir* s_dir = nullptr;
    static inline std::filesystem::path s_record;
    static inline line::LineData* s_data = nullptr;
    static inline line::LineServer* s_server = nullptr;
    static inline std::thread* s_thread = nullptr;
    static inline sqlite3* s_db = nullptr;
};

TEST_F(LinePage, YieldFiguresEqualTheRecords) {
    const Figures page = FiguresOf(Dom(std::string("yield?day=") + seed::Day, "yield"));
    // Row i of the page's table is compared with row i here, so the page must order stations the
    // same way as SQLite's ORDER BY; unfinished jobs are those with a NULL result.
    const auto stations = Sql("SELECT station, COUNT(*), SUM(result = 'success'), "
                              "SUM(result = 'failed'), SUM(result = 'stopped'), "
                              "SUM(result IS NULL) FROM production_job WHERE stage = 'normal' "
                              "AND" + Range() + "GROUP BY station ORDER BY station");
    ASSERT_EQ(stations.size(), 10u);
    // Units by their first finished job, found with a window instead of the page's NOT EXISTS.
    const auto firsts = Sql(
        "WITH ranked AS (SELECT station, result, started_at_ms, ROW_NUMBER() OVER (PARTITION BY "
        "scope, IFNULL(ledger_cycle, 0), serial_number ORDER BY started_at_ms, id) AS n FROM "
        "production_job WHERE stage = 'normal' AND result IS NOT NULL AND serial_number IS NOT "
        "NULL) SELECT station, COUNT(*), SUM(result = 'success') FROM ranked WHERE n = 1 AND" +
        Range() + "GROUP BY station");
    // Station name to (units, units good on their first finished job).
    std::map<std::string, std::pair<int64_t, int64_t>> first;
    for (const auto& row : firsts) first[row[0]] = {std::stoll(row[1]), std::stoll(row[2])};
    for (size_t i = 0; i < stations.size(); ++i) {
        const auto& row = stations[i];
        const std::string key = "yield:" + std::to_string(i) + ":";
        EXPECT_EQ(page.at(key + "station"), row[0]);
        EXPECT_EQ(page.at(key + "jobs"), row[1]) << row[0];
        EXPECT_EQ(page.at(key + "good"), row[2]) << row[0];
        EXPECT_EQ(page.at(key + "failed"), row[3]) << row[0];
        EXPECT_EQ(page.at(key + "stopped"), row[4]) << row[0];
        EXPECT_EQ(page.at(key + "unfinished"), row[5]) << row[0];
        // Yield leaves stopped and unfinished jobs out: 24 good and 1 failed give 24/25, 960
        // permille, "96.0%".
        EXPECT_EQ(page.at(key + "yield"),
                  Permille(std::stoll(row[2]), std::stoll(row[2]) + std::stoll(row[3])));
        // A station missing from the window query gets {0, 0} from operator[], so its first-pass
        // yield is expected as "0.0%".
        const auto [units, good] = first[row[0]];
        EXPECT_EQ(page.at(key + "units"), std::to_string(units)) << row[0];
        EXPECT_EQ(page.at(key + "first_pass_good"), std::to_string(good)) << row[0];
        EXPECT_EQ(page.at(key + "fpy"), Permille(good, units)) << row[0];
    }
    // Good units per hour, bucketed here from the raw start times; hours shown in local time.
    std::map<std::pair<std::string, int64_t>, int> perHour;
    for (const auto& row : Sql("SELECT station, started_at_ms FROM production_job WHERE stage = "
                               "'normal' AND result = 'success' AND" + Range())) {
        // Hour bucket is whole hours since DayStartMs; a job 5,400,000 ms after the start lands in
        // hour 1.
        ++perHour[{row[0], (std::stoll(row[1]) - seed::DayStartMs) / 3600000}];
    }
    for (int hour = 0; hour < 24; ++hour) {
        // The label is the local time cut to "YYYY-MM-DD HH:MM".
        EXPECT_EQ(page.at("hour:" + std::to_string(hour)),
                  seed::LocalTime(seed::DayStartMs + hour * 3600000LL).substr(0, 16));
        for (size_t i = 0; i < stations.size(); ++i) {
            // Hours without any good job read 0 from the map, so the page must show "0" and not
            // leave the cell empty.
            EXPECT_EQ(page.at("good:" + std::to_string(i) + ":" + std::to_string(hour)),
                      std::to_string(perHour[{stations[i][0], hour}]))
                << stations[i][0] << " hour " << hour;
        }
    }
    // The chart has exactly 24 hour columns, numbered 0 to 23.
    EXPECT_EQ(page.count("hour:24"), 0u);
}

TEST_F(LinePage, FailureFiguresEqualTheRecordsAndTheBadSlotIsFlagged) {
    const std::string dom = Dom(std::string("failures?day=") + seed::Day, "failures");
    const Figures page = FiguresOf(dom);
    // Steps ordered by count, then by name for ties, matching the page's order.
    const auto steps = Sql("SELECT fail_step, COUNT(*) FROM production_job WHERE result = "
                           "'failed' AND" + Range() + "GROUP BY fail_step ORDER BY 2 DESC, 1");
    // Fewer than three steps would make the cumulative check trivial.
    ASSERT_GE(steps.size(), 3u);
    int64_t all = 0, running = 0;
    for (const auto& row : steps) all += std::stoll(row[1]);
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string key = "step:" + std::to_string(i) + ":";
        running += std::stoll(steps[i][1]);
        EXPECT_EQ(page.at(key + "name"), steps[i][0]);
        EXPECT_EQ(page.at(key + "count"), steps[i][1]);
        // Running share of all failures; counts 10, 6 and 4 give "50.0%", "80.0%" and "100.0%".
        EXPECT_EQ(page.at(key + "cumulative"), Permille(running, all));
        // The reasons the record keeps, each with its count.
        std::map<std::string, std::string> expected, shown;
        // NULL and empty details collapse into one group, since grouping is on the IFNULL result.
        for (const auto& reason : Sql("SELECT IFNULL(fail_detail, ''), COUNT(*) FROM "
                                      "production_job WHERE result = 'failed' AND fail_step = '" +
                                      steps[i][0] + "' AND" + Range() + "GROUP BY 1")) {
            // Such reasons are expected under the page's "(no reason kept)" label.
            expected[reason[0].empty() ? "(no reason kept)" : reason[0]] = reason[1];
        }
        // Reads reason rows until the first missing index; comparing maps then ignores the order
        // the page lists them in.
        for (int r = 0; page.count("reason:" + std::to_string(i) + ":" + std::to_string(r) + ":name"); ++r) {
            const std::string reasonKey = "reason:" + std::to_string(i) + ":" + std::to_string(r);
            shown[page.at(reasonKey + ":name")] = page.at(reasonKey + ":count");
        }
        EXPECT_EQ(shown, expected) << steps[i][0];
    }
    // Only success and failed jobs count toward slot figures, and this station order gives the
    // page's slot table row indices.
    const auto stations = Sql("SELECT DISTINCT station FROM production_job WHERE result IN "
                              "('success', 'failed') AND" + Range() + "ORDER BY station");
    const auto slots = Sql("SELECT station, slot, COUNT(*), SUM(result = 'failed') FROM "
                           "production_job WHERE result IN ('success', 'failed') AND" + Range() +
                           "GROUP BY station, slot");
    ASSERT_EQ(stations.size(), 10u);
    // The linear search always finds the station, because both queries use the same filter.
    for (const auto& row : slots) {
        size_t index = 0;
        while (stations[index][0] != row[0]) ++index;
        EXPECT_EQ(page.at("slots:" + std::to_string(index) + ":station"), row[0]);
        // Each cell shows failed over total for that slot, for example "1/22".
        EXPECT_EQ(page.at("slot:" + std::to_string(index) + ":" + row[1]), row[3] + "/" + row[2]);
    }
    // Exactly the seeded bad slot is flagged, in the table and in the list of likely faults.
    size_t bad = 0;
    while (stations[bad][0] != seed::Stations()[seed::BadStation]) ++bad;
    std::set<std::string> flagged;
    // data-flagged must come after data-fig inside the same tag to match.
    static const std::regex flag(R"re(data-fig="(slot:[0-9]+:[0-9]+)"[^>]*data-flagged="1")re");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), flag); it != std::sregex_iterator(); ++it)
        flagged.insert((*it)[1]);
    // Set equality means the seeded bad slot is flagged and no other cell is.
    EXPECT_EQ(flagged, (std::set<std::string>{"slot:" + std::to_string(bad) + ":" +
                                              std::to_string(seed::BadSlot)}));
    // The fault list names the cell by table row index and slot number.
    EXPECT_NE(dom.find("data-fault=\"" + std::to_string(bad) + ":" + std::to_string(seed::BadSlot) + "\""),
              std::string::npos);
}

TEST_F(LinePage, StationsShowTheirPanelsCountersAndStaleness) {
    const std::string dom = Dom("stations", "stations");
    const Figures page = FiguresOf(dom);
    const auto status = Sql("SELECT station, total, succeeded, failed, heard_at_ms FROM "
                            "station_status ORDER BY station");
    ASSERT_EQ(status.size(), 10u);
    for (size_t i = 0; i < status.size(); ++i) {
        const std::string key = "station:" + std::to_string(i) + ":";
        EXPECT_EQ(page.at(key + "name"), status[i][0]);
        EXPECT_EQ(page.at(key + "total"), status[i][1]);
        EXPECT_EQ(page.at(key + "succeeded"), status[i][2]);
        EXPECT_EQ(page.at(key + "failed"), status[i][3]);
        EXPECT_EQ(page.at(key + "heard"), seed::LocalTime(std::stoll(status[i][4])));
        // Stale means last heard more than 120,000 ms before the seeded now; the seed sets stale
        // stations an hour back and the rest 10 seconds back, well clear of the threshold.
        const bool stale = std::stoll(status[i][4]) < seed::NowMs - 120000;
        EXPECT_EQ(page.count(key + "stale"), stale ? 1u : 0u) << status[i][0];
    }
    // Every tile's two lines, and its colour only when it is a plain colour.
    const auto tiles = Sql("SELECT station, slot, colour, line1, line2 FROM station_panel ORDER BY station, slot");
    // Ten stations with 16 slots each.
    ASSERT_EQ(tiles.size(), 160u);
    for (size_t t = 0; t < tiles.size(); ++t) {
        // t / 16 gives the station index only because rows are ordered by station then slot and
        // every station has exactly 16 tiles.
        const std::string key = "tile:" + std::to_string(t / 16) + ":" + tiles[t][1];
        // Captures the tile's attributes after data-fig, then its first line in <b> and its second
        // in <span>.
        const std::regex tile("<div [^>]*data-fig=\"" + key + "\"([^>]*)><b>([^<]*)</b><span>([^<]*)</span>");
        std::smatch match;
        ASSERT_TRUE(std::regex_search(dom, match, tile)) << key;
        EXPECT_EQ(Decode(match[2]), tiles[t][3]) << key;
        EXPECT_EQ(Decode(match[3]), tiles[t][4]) << key;
        const std::string& colour = tiles[t][2];
        // A seven-character "#rrggbb" value must appear as the browser's rgb() form, "#ffff00" as
        // "rgb(255, 255, 0)"; any other value, such as the seeded one carrying a url, must leave
        // the tile with no style attribute at all.
        if (colour.size() == 7) {
            const int r = std::stoi(colour.substr(1, 2), nullptr, 16),
                      g = std::stoi(colour.substr(3, 2), nullptr, 16),
                      b = std::stoi(colour.substr(5, 2), nullptr, 16);
            EXPECT_NE(match[1].str().find("background-color: rgb(" + std::to_string(r) + ", " +
                                          std::to_string(g) + ", " + std::to_string(b) + ")"),
                      std::string::npos) << key << match[1];
        } else {
            EXPECT_EQ(match[1].str().find("style"), std::string::npos) << key << match[1];
        }
    }
}

TEST_F(LinePage, UnitSearchFindsEveryJobOfTheUnitAndTheLedgerAndUnfinishedRows) {
    // Searched in lowercase with a 0x prefix, while every row must show the serial as "1A2B".
    const Figures page = FiguresOf(Dom("units?serial=0x1a2b", "units"));
    const auto jobs = Sql("SELECT station, slot, port_path, started_at_ms, ended_at_ms, result, "
                          "fail_step, firmware_crc32, tool_version FROM production_job WHERE "
                          "serial_number = " + std::to_string(seed::KnownUnit) + " ORDER BY started_at_ms");
    // The unit's three jobs span two stations; the check on job:3 makes sure no fourth row is
    // shown.
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(page.count("job:3:station"), 0u);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const std::string key = "job:" + std::to_string(i) + ":";
        EXPECT_EQ(page.at(key + "station"), jobs[i][0]);
        EXPECT_EQ(page.at(key + "slot"), jobs[i][1]);
        EXPECT_EQ(page.at(key + "port"), jobs[i][2]);
        EXPECT_EQ(page.at(key + "started"), seed::LocalTime(std::stoll(jobs[i][3])));
        EXPECT_EQ(page.at(key + "ended"), seed::LocalTime(std::stoll(jobs[i][4])));
        EXPECT_EQ(page.at(key + "result"), jobs[i][5]);
        EXPECT_EQ(page.at(key + "step"), jobs[i][6]);
        EXPECT_EQ(page.at(key + "serial"), "1A2B");
        EXPECT_EQ(page.at(key + "crc"), Hex(std::stoll(jobs[i][7]), 8));
        EXPECT_EQ(page.at(key + "tool"), jobs[i][8]);
    }
    // Groups by scope and cycle; SQLite's byte order puts the uppercase station scope before
    // "line-1".
    const auto cycles = Sql("SELECT scope, ledger_cycle, MIN(serial16), MAX(serial16) "
                            "FROM production_job WHERE ledger_cycle IS NOT NULL GROUP BY 1, 2 ORDER BY 1, 2");
    ASSERT_EQ(cycles.size(), 3u);
    for (size_t i = 0; i < cycles.size(); ++i) {
        const std::string key = "cycle:" + std::to_string(i) + ":";
        EXPECT_EQ(page.at(key + "scope"), cycles[i][0]);
        EXPECT_EQ(page.at(key + "cycle"), cycles[i][1]);
        EXPECT_EQ(page.at(key + "low"), Hex(std::stoll(cycles[i][2]), 4));
        EXPECT_EQ(page.at(key + "high"), Hex(std::stoll(cycles[i][3]), 4));
    }
    // Unfinished rows, newest start first.
    const auto open = Sql("SELECT station, slot, started_at_ms FROM production_job WHERE "
                          "ended_at_ms IS NULL ORDER BY started_at_ms DESC");
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(page.at("unfinished:count"), "3 shown of 3");
    for (size_t i = 0; i < open.size(); ++i) {
        EXPECT_EQ(page.at("open:" + std::to_string(i) + ":station"), open[i][0]);
        EXPECT_EQ(page.at("open:" + std::to_string(i) + ":slot"), open[i][1]);
        EXPECT_EQ(page.at("open:" + std::to_string(i) + ":started"), seed::LocalTime(std::stoll(open[i][2])));
    }
}

TEST_F(LinePage, RecordTextNeverBecomesMarkup) {
    // The stations view is loaded with a day parameter too; each view must keep its own title and
    // show the hostile station names and tile text only as escaped text.
    for (const char* view : {"stations", "yield", "failures"}) {
        const std::string dom = Dom(std::string(view) + "?day=" + seed::Day, view);
        EXPECT_NE(dom.find("<title>mptool · Production line</title>"), std::string::npos) << view;
        EXPECT_EQ(dom.find("pwned</title>"), std::string::npos) << view;
        EXPECT_EQ(dom.find("<img"), std::string::npos) << view;
        EXPECT_EQ(dom.find("<script>document"), std::string::npos) << view;
        EXPECT_EQ(dom.find("<b>bold"), std::string::npos) << view;
        EXPECT_NE(dom.find("&lt;script&gt;document.title='pwned'&lt;/script&gt;"), std::string::npos) << view;
    }
}

TEST_F(LinePage, HostileSerialSearchesAreRefusedAndChangeNothing) {
    // Row count taken before and compared after, so any statement that slipped through would show.
    const std::string before = Sql("SELECT COUNT(*) FROM production_job")[0][0];
    // The page must report the bad search and list no jobs.
    const Figures page = FiguresOf(Dom("units?serial=1'%20OR%20'1'%3D'1", "units"));
    EXPECT_EQ(page.count("unit:bad"), 1u);
    EXPECT_EQ(page.count("job:0:station"), 0u);
    // Percent-decoded these are a quote-based condition, a statement separator, a lone "%", a bare
    // "0x", a nine-digit number and a NUL byte; the API must refuse each with 400.
    for (const char* serial : {"1'%20OR%20'1'%3D'1", "1A2B%3B%20DROP%20TABLE%20production_job%3B--",
                               "%25", "1A2B'--", "0x", "123456789", "%00"}) {
        const probe::Reply reply = probe::Get(s_server->Port(), std::string("/api/units?serial=") + serial);
        EXPECT_EQ(reply.status, 400) << serial;
    }
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM production_job")[0][0], before);
}

TEST_F(LinePage, Screenshots) {
    const char* folder = std::getenv("MPTOOL_LINE_SCREENSHOTS");
    // GTEST_SKIP returns from the test, so nothing below runs without the variable.
    if (!folder) GTEST_SKIP() << "set MPTOOL_LINE_SCREENSHOTS=<folder> to save the screenshots";
    const std::pair<const char*, std::string> views[] = {
        {"stations", "stations"},
        {"yield", std::string("yield?day=") + seed::Day},
        {"failures", std::string("failures?day=") + seed::Day},
        {"units", "units?serial=1A2B"},
        {"stations-zh-CN", "stations?lang=zh-CN"},
        {"failures-zh-TW", std::string("failures?lang=zh-TW&day=") + seed::Day},
    };
    for (const auto& [name, hash] : views) {
        // Each view is saved at both sizes as line-<name>-<width>x<height>.png; only the file's
        // existence is checked.
        for (const auto& [width, height] : {std::pair{1280, 800}, std::pair{800, 600}}) {
            const std::string file = std::string(folder) + "/line-" + name + "-" +
                                     std::to_string(width) + "x" + std::to_string(height) + ".png";
            Chromium("--screenshot=" + file + " --window-size=" + std::to_string(width) + "," +
                         std::to_string(height),
                     Url(hash));
            EXPECT_TRUE(std::filesystem::exists(file)) << file;
        }
    }
}

}  // namespace

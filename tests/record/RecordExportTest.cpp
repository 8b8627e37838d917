#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "record/RecordExport.h"

namespace {

using namespace record;

TEST(RecordExport, CellsAreQuotedAndNeverRunAsFormulas) {
    const struct {
        const char* value;
        const char* cell;
    } cases[] = {
        {"", "\"\""},
        {"Read back fail", "\"Read back fail\""},
        {"say \"hi\", twice", "\"say \"\"hi\"\", twice\""},
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "\"'+1\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"a=b", "\"a=b\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"升级中...", "\"升级中...\""},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvCell(c.value), c.cell) << c.value;
}

TEST(RecordExport, CsvStartsWithABomAndHoldsOneLinePerRow) {
    JobRow finished;
    finished.id = 7;
    finished.station = "st1";
    finished.scope = "line";
    finished.slot = 3;
    finished.portPath = "=cmd|' /C calc'!A0";
    finished.stage = "normal";
    finished.startedAtMs = 1714566896789;  // 2024-05-01 12:34:56.789 UTC
    finished.endedAtMs = 1714566901000;
    finished.result = "success";
    finished.serial = 0x11235;
    finished.serial16 = 0x1235;
    finished.ledgerCycle = 1;
    finished.firmwareCrc32 = 0xDEADBEEF;
    finished.firmwareLength = 11776;
    JobRow unfinished = finished;
    unfinished.endedAtMs.reset();
    unfinished.result.clear();
    unfinished.serial.reset();
    unfinished.serial16.reset();
    unfinished.ledgerCycle.reset();

    JobRow failed = finished;
    failed.result = "failed";
    failed.failStep = "Write data fail";
    failed.failDetail = "write block 7: SetFeature: Connection timed out";

    std::ostringstream out;
    WriteCsv({finished, unfinished, failed}, out);
    const std::string csv = out.str();
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBF\"id\",\"started (UTC)\"", 0), 0u);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(csv.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(
        lines[1],
        "\"7\",\"2024-05-01 12:34:56.789\",\"2024-05-01 12:35:01.000\",\"st1\",\"line\",\"3\","
        "\"'=cmd|' /C calc'!A0\",\"\",\"normal\",\"success\",\"\",\"70197\",\"1235\",\"1\","
        "\"DEADBEEF\",\"11776\",\"\",\"\"");
    EXPECT_NE(lines[2].find("\"started, not finished\""), std::string::npos) << lines[2];
    // Why a job failed comes last, after every column an earlier export had.
    EXPECT_TRUE(lines[3].ends_with(
        ",\"Write data fail\",\"70197\",\"1235\",\"1\",\"DEADBEEF\",\"11776\",\"\","
        "\"write block 7: SetFeature: Connection timed out\""))
        << lines[3];
}

TEST(RecordExport, TimesReadAsUtc) {
    const struct {
        const char* text;
        bool valid;
        int64_t ms;
    } cases[] = {
        {"1970-01-01", true, 0},
        {"2024-05-01", true, 1714521600000},
        {"2024-05-01 12:34", true, 1714566840000},
        {"2024-05-01T12:34:56", true, 1714566896000},
        {"2024-13-01", false, 0},
        {"yesterday", false, 0},
        {"2024-05-01 25:00", false, 0},
        // A day the month lacks is refused, not rolled into the next month.
        {"2024-02-30", false, 0},
        {"2023-02-29", false, 0},
        {"1900-02-29", false, 0},
        {"2024-04-31", false, 0},
        {"2024-02-29", true, 1709164800000},
        {"2000-02-29 23:59:59", true, 951868799000},
    };
    for (const auto& c : cases) {
        int64_t ms = -1;
        EXPECT_EQ(ParseUtc(c.text, ms), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
    EXPECT_EQ(FormatUtc(1714566896789), "2024-05-01 12:34:56.789");
}

TEST(RecordExport, SummaryCountsPerDayAndStation) {
    auto row = [](const char* station, int64_t startedAtMs, const char* result, const char* step,
                  const char* stage = "normal") {
        JobRow job;
        job.station = station;
        job.startedAtMs = startedAtMs;
        job.stage = stage;
        if (*result) {
            job.endedAtMs = startedAtMs + 5000;
            job.result = result;
        }
        job.failStep = step;
        return job;
    };
    const int64_t day1 = 1714521600000, day2 = day1 + 86400000;
    const std::string table = SummaryTable({
        row("st1", day1, "success", ""),
        row("st1", day1 + 1, "success", ""),
        row("st1", day1 + 2, "failed", "Erase fail"),
        row("st1", day1 + 3, "failed", "Erase fail"),
        row("st1", day1 + 4, "failed", "Read back fail"),
        row("st1", day1 + 5, "stopped", ""),
        row("st1", day1 + 6, "", ""),
        row("st1", day1 + 7, "success", "", "erase"),
        row("st2", day2, "success", ""),
    });
    EXPECT_EQ(table,
              "day         station  burned  failed  stopped  unfinished  erased  failed by step\n"
              "2024-05-01  st1           2       3        1           1       1  "
              "Erase fail: 2, Read back fail: 1\n"
              "2024-05-02  st2           1       0        0           0       0  \n");
}

// What the record holds comes from config.ini and the mice: a control character must show as
// what it is, never move the terminal's cursor, and a Chinese name takes two columns a
// character, so the counts stay under their headings.
TEST(RecordExport, SummaryShowsControlCharactersAndPadsByColumns) {
    auto row = [](const char* station, const char* step) {
        JobRow job;
        job.station = station;
        job.startedAtMs = 1714521600000;
        job.stage = "normal";
        job.endedAtMs = job.startedAtMs + 5000;
        job.result = "failed";
        job.failStep = step;
        return job;
    };
    const std::string table = SummaryTable({
        row("\xE7\xAB\x99\xE4\xB8\x80\xE5\x8F\xB7", "Erase\x1B[2J fail"),  // 站一号: 6 columns
        row("st\x07\x9B", "\xC2\x9B"),  // BEL, a stray byte, the C1 control CSI
    });
    EXPECT_EQ(
        table,
        "day         station     burned  failed  stopped  unfinished  erased  failed by step\n"
        "2024-05-01  st\\x07\\x9B       0       1        0           0       0  \\u{9B}: 1\n"
        "2024-05-01  \xE7\xAB\x99\xE4\xB8\x80\xE5\x8F\xB7           0       1        0           0"
        "       0  Erase\\x1B[2J fail: 1\n");
}

}  // namespace

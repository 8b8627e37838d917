// A seeded record for the line page's tests and screenshots: ten stations (names with markup,
// quotes and Chinese among them), one day of jobs with known failures, one bad slot, a unit
// with a known history, rows never finished, and each station's published panel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace seed {

// The seeded day is 2026-12-01 in Asia/Shanghai (UTC+8, no daylight saving).
constexpr const char* Zone = "Asia/Shanghai";
constexpr const char* Day = "2026-12-01";
constexpr int64_t DayStartMs = 1796054400000;  // 2026-11-30T16:00:00Z
constexpr int64_t DayEndMs = DayStartMs + 24LL * 3600 * 1000;
constexpr int64_t ZoneOffsetMs = 8LL * 3600 * 1000;
// The page's clock: two hours after the day.
constexpr int64_t NowMs = DayEndMs + 2LL * 3600 * 1000;

constexpr int BadStation = 3;  // index into Stations()
constexpr int BadSlot = 7;
constexpr uint32_t KnownUnit = 0x1A2B;
constexpr int StaleStations[] = {7, 8};

const std::vector<std::string>& Stations();

// Writes the record into file (made new). withFailDetail false leaves out the failure-reason
// column, as in a record made before it.
void WriteRecord(const std::filesystem::path& file, bool withFailDetail);

// The local (Asia/Shanghai) "YYYY-MM-DD HH:MM:SS" of a UTC millisecond time.
std::string LocalTime(int64_t ms);

}  // namespace seed

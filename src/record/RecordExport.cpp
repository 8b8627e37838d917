#include "record/RecordExport.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <utility>

namespace record {

namespace {

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

std::string Hex(int64_t value, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*" PRIX64, width, static_cast<uint64_t>(value));
    return buffer;
}

std::string Pad(const std::string& text, size_t width) {
    size_t shown = 0;
    for (unsigned char c : text) shown += (c & 0xC0) != 0x80;
    return text + std::string(shown < width ? width - shown : 0, ' ');
}

}  // namespace

std::string CsvCell(std::string_view value) {
    std::string cell = "\"";
    if (!value.empty() &&
        (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@')) {
        cell.push_back('\'');
    }
    for (char c : value) {
        if (c == '"') cell.push_back('"');
        cell.push_back(c);
    }
    cell.push_back('"');
    return cell;
}

std::string FormatUtc(int64_t ms) {
    const int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(ms - seconds * 1000));
    return buffer;
}

bool ParseUtc(std::string_view text, int64_t& ms) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 0;
    char rest = 0;
    const std::string copy(text);
    const int fields = std::sscanf(copy.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u%c", &year, &month, &day,
                                   &separator, &hour, &minute, &second, &rest);
    const bool dateOnly = fields == 3;
    const bool withTime = (fields == 6 || fields == 7) && (separator == ' ' || separator == 'T');
    if (!dateOnly && !withTime) return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    ms = ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60000 +
         static_cast<int64_t>(second) * 1000;
    return true;
}

void WriteCsv(const std::vector<JobRow>& rows, std::ostream& out) {
    out << "\xEF\xBB\xBF";
    const char* const header[] = {"id",
                                  "started (UTC)",
                                  "ended (UTC)",
                                  "station",
                                  "line",
                                  "slot",
                                  "USB port",
                                  "loader version",
                                  "stage",
                                  "result",
                                  "failing step",
                                  "serial number",
                                  "serial (16 bits, hex)",
                                  "cycle",
                                  "firmware CRC-32",
                                  "firmware length",
                                  "tool version"};
    bool first = true;
    for (const char* name : header) {
        out << (first ? "" : ",") << CsvCell(name);
        first = false;
    }
    out << "\r\n";
    for (const JobRow& row : rows) {
        const std::string cells[] = {
            std::to_string(row.id),
            FormatUtc(row.startedAtMs),
            row.endedAtMs ? FormatUtc(*row.endedAtMs) : "",
            row.station,
            row.scope,
            std::to_string(row.slot),
            row.portPath,
            row.loaderVersion,
            row.stage,
            row.endedAtMs ? row.result : "started, not finished",
            row.failStep,
            row.serial ? std::to_string(*row.serial) : "",
            row.serial16 ? Hex(*row.serial16, 4) : "",
            row.ledgerCycle ? std::to_string(*row.ledgerCycle) : "",
            Hex(row.firmwareCrc32, 8),
            std::to_string(row.firmwareLength),
            row.toolVersion,
        };
        first = true;
        for (const std::string& cell : cells) {
            out << (first ? "" : ",") << CsvCell(cell);
            first = false;
        }
        out << "\r\n";
    }
}

std::string SummaryTable(const std::vector<JobRow>& rows) {
    struct Counts {
        int burned = 0, stopped = 0, unfinished = 0, failed = 0, erased = 0;
        std::map<std::string, int> failedBy;
    };
    std::map<std::pair<std::string, std::string>, Counts> table;
    for (const JobRow& row : rows) {
        Counts& counts = table[{FormatUtc(row.startedAtMs).substr(0, 10), row.station}];
        if (!row.endedAtMs) {
            ++counts.unfinished;
        } else if (row.result == "stopped") {
            ++counts.stopped;
        } else if (row.result == "failed") {
            ++counts.failed;
            ++counts.failedBy[row.failStep.empty() ? "(no text)" : row.failStep];
        } else if (row.stage == "erase") {
            ++counts.erased;
        } else {
            ++counts.burned;
        }
    }
    size_t stationWidth = 7;
    for (const auto& [key, counts] : table)
        stationWidth = std::max(stationWidth, key.second.size());
    std::ostringstream out;
    out << Pad("day", 10) << "  " << Pad("station", stationWidth)
        << "  burned  failed  stopped  unfinished  erased  failed by step\n";
    for (const auto& [key, counts] : table) {
        std::string steps;
        for (const auto& [step, count] : counts.failedBy) {
            steps += (steps.empty() ? "" : ", ") + step + ": " + std::to_string(count);
        }
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, "  %6d  %6d  %7d  %10d  %6d  ", counts.burned,
                      counts.failed, counts.stopped, counts.unfinished, counts.erased);
        out << Pad(key.first, 10) << "  " << Pad(key.second, stationWidth) << numbers << steps
            << "\n";
    }
    if (table.empty()) out << "(no jobs)\n";
    return out.str();
}

}  // namespace record

/*
 * Turns job rows read from the record into a CSV stream for spreadsheets and a plain-text per-day
 * summary, and converts between millisecond UTC timestamps and their text form. Every text cell of
 * the summary goes through Shown, which escapes control bytes and invalid UTF-8 and measures
 * display columns with the C library's width tables. Pad then aligns columns by what the terminal
 * draws rather than by byte count. CSV cells go through CsvCell instead, which quotes everything.
 * Dates use a Gregorian day count (DaysFromCivil), so parsing never depends on the process's time
 * zone.
 */
#include "record/RecordExport.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <utility>

namespace record {

namespace {

// Days from 1970-01-01 to the given date, negative before it. Years are counted from March so the
// leap day falls at a year's end, and eras of 400 years (146097 days) keep the remainders
// non-negative. Worked: 1970-01-01 gives year 1969, era 4, yearOfEra 369, dayOfYear 306 and
// dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// Upper-case hex, zero-padded to at least width digits: Hex(0x1A, 4) is "001A". A negative value
// prints as its 64-bit two's-complement pattern.
std::string Hex(int64_t value, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*" PRIX64, width, static_cast<uint64_t>(value));
    return buffer;
}

// Widths from the C library's tables for a UTF-8 locale of this thread only, whatever locale
// the program runs in: a report under LANG=C still lines up Chinese station names.
locale_t Utf8Locale() {
    // Made once on first use and shared by every thread. When the C library has no C.UTF-8 locale
    // this stays null, and ColumnWidth counts one column per character.
    static const locale_t locale =
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

int ColumnWidth(char32_t c) {
    // Printable ASCII is answered without switching locales.
    if (c >= 0x20 && c < 0x7F) return 1;
    int width = -1;
    if (const locale_t utf8 = Utf8Locale()) {
        // uselocale changes only the calling thread's locale, and the previous one is put back
        // straight after, so other threads' formatting is untouched.
        const locale_t previous = uselocale(utf8);
        width = wcwidth(static_cast<wchar_t>(c));
        uselocale(previous);
    }
    // wcwidth gives -1 for a character it cannot place; counting that as one column keeps the
    // padding from shrinking. A wide CJK character gives 2.
    return width < 0 ? 1 : width;
}

// The next UTF-8 sequence at text[at]: its code point and length, or 0 for a byte that
// starts no valid sequence.
size_t DecodeUtf8(std::string_view text, size_t at, char32_t& c) {
    // Precondition: at < text.size(). Lead bytes 0xC0 and 0xC1 (which can only begin overlong
    // forms) and 0xF5 and above (beyond U+10FFFF) start no sequence.
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80                   ? 1
                    : lead >= 0xC2 && lead < 0xE0 ? 2
                    : lead >= 0xE0 && lead < 0xF0 ? 3
                    : lead >= 0xF0 && lead < 0xF5 ? 4
                                                  : 0;
    // A sequence cut off by the end of text is invalid, so only its lead byte gets escaped and the
    // following bytes are examined on their own.
    if (length == 0 || at + length > text.size()) return 0;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 or 4. Worked: C3
    // A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Also refused: overlong encodings (a value a shorter sequence could hold), values above
    // U+10FFFF and UTF-16 surrogates.
    if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

// A cell as the terminal may show it: a control character (which could move the cursor,
// clear the screen or start an escape sequence) and a byte that is not UTF-8 are written as
// \xNN (\u{...} for the C1 controls), so what is stored is seen, never obeyed.
struct ShownCell {
    std::string text;
    size_t columns = 0;
};

ShownCell Shown(std::string_view value) {
    ShownCell cell;
    char escape[16];
    for (size_t at = 0; at < value.size();) {
        char32_t c = 0;
        const size_t length = DecodeUtf8(value, at, c);
        // Only the one bad byte is escaped; decoding resumes at the next byte, so valid text after
        // it is kept.
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(value[at]));
            ++at;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
            at += length;
        } else if (c >= 0x80 && c < 0xA0) {
            std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(c));
            at += length;
        } else {
            // Printable characters are copied byte for byte; continue skips the escape append
            // below.
            cell.text.append(value.substr(at, length));
            cell.columns += static_cast<size_t>(ColumnWidth(c));
            at += length;
            continue;
        }
        cell.text += escape;
        cell.columns += std::strlen(escape);
    }
    return cell;
}

// Pads to width display columns of the shown text. A wider cell is neither cut nor padded, so it
// pushes the rest of its line to the right.
std::string Pad(const std::string& value, size_t width) {
    const ShownCell cell = Shown(value);
    return cell.text + std::string(cell.columns < width ? width - cell.columns : 0, ' ');
}

bool IsLeapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned DaysInMonth(unsigned year, unsigned month) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1..12. ParseUtc checks that range first in its condition, and || stops before
    // this index is reached.
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

// Always quoted, with each inner quote doubled: a"b becomes "a""b". The apostrophe goes inside the
// quotes, so -5 becomes "'-5". An empty value becomes "".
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
    // Floor division, so a time before 1970 lands in the earlier second with a positive
    // millisecond part. Worked: -1 gives seconds -1 and ms 999, shown as 1969-12-31 23:59:59.999.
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
    // sscanf needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    // The result is the number of fields filled before the first mismatch. "2024-05-01" gives 3.
    // "2024-05-01 12:34" gives 6, stopping at the missing ':', and a full time gives 7. Any
    // trailing character fills rest and gives 8, which is refused, as are 4 and 5 (a date followed
    // by something other than a whole time).
    const int fields = std::sscanf(copy.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u%c", &year, &month, &day,
                                   &separator, &hour, &minute, &second, &rest);
    const bool dateOnly = fields == 3;
    const bool withTime = (fields == 6 || fields == 7) && (separator == ' ' || separator == 'T');
    if (!dateOnly && !withTime) return false;
    // A day the month does not have (2024-02-30) is refused rather than rolled into the next
    // month, which would report a period nobody asked for.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        return false;
    }
    // A second of 60 is accepted and lands on the first second of the next minute.
    ms = ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) * 60000 +
         static_cast<int64_t>(second) * 1000;
    return true;
}

void WriteCsv(const std::vector<JobRow>& rows, std::ostream& out) {
    // These three bytes are the UTF-8 encoding of the byte-order mark, written once before the
    // header.
    out << "\xEF\xBB\xBF";
    // The order here is the order of the cells built for each row below; both lists have 18
    // entries and must stay matched.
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
                                  "tool version",
                                  "failure detail"};
    bool first = true;
    for (const char* name : header) {
        out << (first ? "" : ",") << CsvCell(name);
        first = false;
    }
    out << "\r\n";
    for (const JobRow& row : rows) {
        // The "line" column holds the scope. An absent optional becomes an empty cell. A row with
        // no end reports "started, not finished" whatever its result field holds.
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
            row.failDetail,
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
    // The map keeps groups sorted by day, then by station, which is the order the table's lines
    // come out in.
    std::map<std::pair<std::string, std::string>, Counts> table;
    for (const JobRow& row : rows) {
        // The first ten characters of FormatUtc are the UTC start day (YYYY-MM-DD), so a job
        // running past midnight counts on the day it started.
        Counts& counts = table[{FormatUtc(row.startedAtMs).substr(0, 10), row.station}];
        // Precedence: no end means unfinished; then stopped; then failed; then an ended erase
        // counts as erased, and any other ended row as burned. A failed erase therefore counts
        // among the failures and in failedBy.
        if (!row.endedAtMs) {
            ++counts.unfinished;
        } else if (row.result == "stopped") {
            ++counts.stopped;
        } else if (row.result == "failed") {
            ++counts.failed;
            // Failures without a step text are grouped under "(no text)".
            ++counts.failedBy[row.failStep.empty() ? "(no text)" : row.failStep];
        } else if (row.stage == "erase") {
            ++counts.erased;
        } else {
            ++counts.burned;
        }
    }
    // 7 is the width of the "station" heading, so the column is never narrower than its heading.
    size_t stationWidth = 7;
    for (const auto& [key, counts] : table)
        stationWidth = std::max(stationWidth, Shown(key.second).columns);
    std::ostringstream out;
    out << Pad("day", 10) << "  " << Pad("station", stationWidth)
        << "  burned  failed  stopped  unfinished  erased  failed by step\n";
    for (const auto& [key, counts] : table) {
        std::string steps;
        for (const auto& [step, count] : counts.failedBy) {
            // Steps come in the map's sorted order, each escaped like any other cell.
            steps += (steps.empty() ? "" : ", ") + Shown(step).text + ": " + std::to_string(count);
        }
        char numbers[96];
        // The widths 6, 6, 7, 10 and 6 are the lengths of the heading words burned, failed,
        // stopped, unfinished and erased, so each number right-aligns under its heading.
        std::snprintf(numbers, sizeof numbers, "  %6d  %6d  %7d  %10d  %6d  ", counts.burned,
                      counts.failed, counts.stopped, counts.unfinished, counts.erased);
        out << Pad(key.first, 10) << "  " << Pad(key.second, stationWidth) << numbers << steps
            << "\n";
    }
    // With no rows, only the heading and this line are returned.
    if (table.empty()) out << "(no jobs)\n";
    return out.str();
}

}  // namespace record

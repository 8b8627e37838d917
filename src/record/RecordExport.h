// Reading the record back: a CSV file a spreadsheet opens cleanly, and the per-day summary.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "record/ProductionRecord.h"

namespace record {

// One quoted CSV field. A cell a spreadsheet would run as a formula (starting with =, +, -
// or @) gets a leading apostrophe, so a port path or failure text can never execute there.
std::string CsvCell(std::string_view value);

// UTF-8 with a byte-order mark, every field quoted, CRLF line ends, a header row.
void WriteCsv(const std::vector<JobRow>& rows, std::ostream& out);

// "2024-05-01 12:34:56.789" (UTC).
std::string FormatUtc(int64_t ms);

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" (also with 'T'), read as UTC.
bool ParseUtc(std::string_view text, int64_t& ms);

// Per UTC day and station: mice burned, stopped, unfinished (started, no end), failed, and
// the failures by step. Rows of the erase stage count apart: they burn nothing.
std::string SummaryTable(const std::vector<JobRow>& rows);

}  // namespace record

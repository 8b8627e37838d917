// One row of the summary printed when the program ends: four cells in columns.
#pragma once

#include <string>

// The cells in UTF-8, each padded to the column by display width (a Chinese character takes
// two columns) and never fewer than one blank before the next cell.
std::string SummaryRow(const std::u16string (&cells)[4]);

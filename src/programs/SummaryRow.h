// The summary printed when the program ends: one line a slot, as "16 green SN:10H".
#pragma once

#include <string>
#include <string_view>

// Widest line the summary prints: an 80-column terminal shows each on one line.
constexpr int SummaryColumns = 79;

// The slot's line in UTF-8: its number (1-16), its colour and the tile's text, control
// characters shown as '?', cut by display width (a Chinese character takes two columns) so
// the line never passes SummaryColumns.
std::string SummaryLine(int slotNumber, std::string_view colour, std::u16string_view text);

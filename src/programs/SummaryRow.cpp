#include "SummaryRow.h"

#include "platform/console/TerminalText.h"
#include "platform/text/Text.h"

std::string SummaryRow(const std::u16string (&cells)[4]) {
    constexpr int CellWidth = 22;
    std::string row;
    for (int column = 0; column < 4; ++column) {
        row += text::ToUtf8(cells[column]);
        if (column == 3) break;
        const int width = console::DisplayWidth(console::ToWide(cells[column]));
        row.append(width < CellWidth ? CellWidth - width : 1, ' ');
    }
    return row;
}

/*
 * Turns tmux capture-pane -e text into a TerminalScreen. Each input line is decoded from UTF-8 to
 * wide characters, and CSI sequences are removed. SGR sequences (those ending in m) update a pen
 * whose attributes are copied into every following cell. The pen carries over from one line to the
 * next, so a colour set on one line colours the next until it is reset. A wide character takes two
 * cells, the second flagged wideTail, so a cell's index equals its screen column.
 */
#include "TerminalCapture.h"

#include <cstdlib>

#include "platform/console/TerminalText.h"
#include "platform/text/Text.h"

namespace {

// Parameters split on ; and : alike, and an empty part counts as 0: "" gives [0], a full reset,
// while "1;31" gives [1, 31], bold with foreground 1.
void ApplySgr(const std::string& parameters, TerminalCell& pen) {
    std::vector<int> values;
    size_t start = 0;
    while (start <= parameters.size()) {
        const size_t end = parameters.find_first_of(";:", start);
        const std::string part =
            parameters.substr(start, end == std::string::npos ? std::string::npos : end - start);
        values.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const int v = values[i];
        if (v == 0)
            pen = TerminalCell{};
        else if (v == 1)
            pen.bold = true;
        else if (v == 2)
            pen.dim = true;
        else if (v == 7)
            pen.reverse = true;
        else if (v == 22)
            pen.bold = pen.dim = false;
        else if (v == 27)
            pen.reverse = false;
        else if (v >= 30 && v <= 37)
            pen.foreground = v - 30;
        else if (v == 39)
            pen.foreground = -1;
        else if (v >= 40 && v <= 47)
            pen.background = v - 40;
        else if (v == 49)
            pen.background = -1;
        else if (v >= 90 && v <= 97)
            pen.foreground = v - 90 + 8;
        else if (v >= 100 && v <= 107)
            pen.background = v - 100 + 8;
        else if ((v == 38 || v == 48) && i + 2 < values.size() && values[i + 1] == 5) {
            (v == 38 ? pen.foreground : pen.background) = values[i + 2];
            // 38;5;N picks an indexed colour: "38;5;208" sets foreground 208 and skips the two
            // values it used.
            i += 2;
        } else if ((v == 38 || v == 48) && i + 4 < values.size() && values[i + 1] == 2) {
            (v == 38 ? pen.foreground : pen.background) = 256;  // a true colour: none of the tiles'
            // 38;2;R;G;B spends four more values, which are skipped here.
            i += 4;
        }
    }
}

}  // namespace

TerminalScreen ParseCapture(std::istream& in) {
    TerminalScreen screen;
    TerminalCell pen;
    std::string line;
    while (std::getline(in, line)) {
        const std::wstring text = console::ToWide(text::FromUtf8(line));
        std::vector<TerminalCell> cells;
        for (size_t i = 0; i < text.size(); ++i) {
            // Only ESC [ opens a sequence. The scan runs to the final byte in 0x40..0x7E, and
            // sequences other than SGR are dropped without leaving a cell.
            if (text[i] == L'\x1b' && i + 1 < text.size() && text[i + 1] == L'[') {
                size_t end = i + 2;
                while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
                if (end < text.size() && text[end] == L'm') {
                    std::string parameters;
                    for (size_t k = i + 2; k < end; ++k)
                        parameters.push_back(static_cast<char>(text[k]));
                    ApplySgr(parameters, pen);
                }
                // An unterminated sequence leaves end at the line's length, which ends this line's
                // loop.
                i = end;
                continue;
            }
            TerminalCell cell = pen;
            cell.ch = text[i];
            cells.push_back(cell);
            if (console::CharWidth(text[i]) == 2) {
                cell.wideTail = true;
                cells.push_back(cell);
            }
        }
        screen.push_back(std::move(cells));
    }
    return screen;
}

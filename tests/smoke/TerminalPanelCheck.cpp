// Reads a captured terminal panel (tmux capture-pane -e -p) and checks that every one of the
// sixteen tiles is filled with one colour: terminal_panel_check CAPTURE COLOUR.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "TerminalCapture.h"
#include "platform/console/TerminalPanel.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: terminal_panel_check CAPTURE white|yellow|green|red\n");
        return 2;
    }
    // Each name maps to an indexed colour number, which is compared against every cell's
    // background.
    const std::map<std::string, int> colours = {
        {"white", 7}, {"yellow", 3}, {"green", 2}, {"red", 1}};
    const auto wanted = colours.find(argv[2]);
    std::ifstream in(argv[1]);
    if (!in || wanted == colours.end()) {
        std::fprintf(stderr, "terminal_panel_check: cannot read %s or unknown colour %s\n", argv[1],
                     argv[2]);
        return 2;
    }
    const TerminalScreen screen = ParseCapture(in);
    constexpr int Width = console::TerminalPanel::TileWidth;
    constexpr int Height = console::TerminalPanel::TileHeight;
    int wrong = 0;
    for (int slot = 0; slot < 16; ++slot) {
        // The sixteen tiles form a 4x4 grid that starts at column 1 and row 2, with one separator
        // column or row between tiles. Slot 5 sits at left 1 + (Width + 1) and top 2 + (Height +
        // 1).
        const int left = 1 + (slot % 4) * (Width + 1);
        const int top = 2 + (slot / 4) * (Height + 1);
        int cells = 0, matching = 0;
        for (int y = top; y < top + Height; ++y) {
            for (int x = left; x < left + Width; ++x) {
                ++cells;
                // Cells that lie beyond the captured lines count as not matching, so a short
                // capture fails.
                if (y < static_cast<int>(screen.size()) && x < static_cast<int>(screen[y].size()) &&
                    screen[y][x].background == wanted->second) {
                    ++matching;
                }
            }
        }
        if (matching != cells) {
            std::printf("slot %d: %d of %d cells %s\n", slot + 1, matching, cells, argv[2]);
            ++wrong;
        }
    }
    if (wrong == 0) std::printf("all 16 tiles %s\n", argv[2]);
    // Exit status is 0 when every tile matches, 1 when any does not, and 2 for bad arguments.
    return wrong == 0 ? 0 : 1;
}

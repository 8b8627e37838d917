// A terminal screen as tmux captures it with its attributes (capture-pane -e): every line's
// cells with their character and colours, so a test can ask what colour a tile shows.
#pragma once

#include <istream>
#include <string>
#include <vector>

struct TerminalCell {
    wchar_t ch = L' ';
    int foreground = -1;  // -1: the terminal's default; 0..255 the indexed colours
    int background = -1;
    bool bold = false;
    bool dim = false;
    bool reverse = false;
    bool wideTail = false;  // the second column of a wide character
};

using TerminalScreen = std::vector<std::vector<TerminalCell>>;

TerminalScreen ParseCapture(std::istream& in);

// The dialog drawn in place on a terminal (ncursesw): tiles in their colours with both text
// lines, counters, title, buttons with their keys and enabled states, radio buttons, a help
// line and a status line. Every draw writes the whole panel into the library's virtual
// screen; the library then sends only the cells that changed.
//
// UI thread only: worker threads never touch the terminal.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas/Canvas.h"
#include "platform/console/PanelLayout.h"
#include "platform/dialog/DialogWindow.h"

struct screen;

namespace console {

// What a tile's last paint drew: its fill and its centred lines.
struct TilePicture {
    bool filled = false;
    canvas::Color fill;
    std::vector<std::u16string> lines;
    bool operator==(const TilePicture&) const = default;
};

class TerminalPanel {
public:
    static constexpr int TileWidth = 18;  // "Send data--100.00%" fits whole
    static constexpr int TileHeight = 3;  // slot number and key, status line, detail line
    // Returned by ReadKeys when the terminal changed its size.
    static constexpr int KeyResize = -2;

    // Takes over the terminal on stdin/stdout; nullptr when it cannot (no terminal
    // description for $TERM), and the caller keeps to the line log.
    static std::unique_ptr<TerminalPanel> Open(const PanelLayout& layout);
    ~TerminalPanel();
    TerminalPanel(const TerminalPanel&) = delete;
    TerminalPanel& operator=(const TerminalPanel&) = delete;

    int Columns() const;  // the size the whole panel needs
    int Lines() const;

    void Draw(const dialog::IDialogWindow& window, const std::map<int, TilePicture>& tiles,
              std::u16string_view title, std::u16string_view status);
    // Keys typed so far, without waiting.
    std::vector<int> ReadKeys();
    // Gives the terminal back as it was (also done by the destructor).
    void Close();

private:
    explicit TerminalPanel(const PanelLayout& layout, screen* terminal);
    void DrawTile(int row, int column, std::u16string_view caption, std::u16string_view tip,
                  char key, const TilePicture* picture);
    void DrawGridLines();
    void DrawTooSmall();
    int GridLines() const;

    PanelLayout m_layout;
    screen* m_screen;
    bool m_hasColors = false;
};

}  // namespace console

#include "platform/console/TerminalPanel.h"

#include <curses.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstring>

#include "platform/console/TerminalText.h"
#include "platform/text/Text.h"

namespace console {

namespace {

// Pair numbers start at 1 because curses keeps pair 0 for the terminal's default colours.
enum Pair : short { PairWhite = 1, PairYellow, PairGreen, PairRed, PairOther };

// Only these four exact colours get their own pair; any other filled tile is shown in the magenta
// pair.
short PairFor(const canvas::Color& color) {
    if (color == canvas::Color{255, 255, 255}) return PairWhite;
    if (color == canvas::Color{255, 255, 0}) return PairYellow;
    if (color == canvas::Color{0, 255, 0}) return PairGreen;
    if (color == canvas::Color{255, 0, 0}) return PairRed;
    return PairOther;
}

// The wide-character library needs a UTF-8 character type to measure and send Chinese
// texts; a station logged in without a locale still has a UTF-8 terminal in practice.
void UseUtf8CharacterType() {
    // An empty name takes the character type from the environment; when its codeset is not UTF-8,
    // C.UTF-8 is asked for instead.
    setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || std::strcmp(codeset, "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");
}

void Put(int y, int x, const std::wstring& text) {
    mvaddnwstr(y, x, text.c_str(), static_cast<int>(text.size()));
}

std::wstring Wide(const std::string& utf8) {
    return ToWide(text::FromUtf8(utf8));
}

// Adds text at the cursor of line y, cut where the panel ends; never wraps into the next line.
void Append(int y, int limit, const std::wstring& text, attr_t attributes = A_NORMAL) {
    // Each Put leaves the cursor after its text, so successive Appends on one line follow each
    // other; once the cursor reaches the limit, the rest is dropped.
    const int x = getcurx(stdscr);
    if (x >= limit) return;
    const std::wstring printable = Printable(text);
    const int room = limit - x;
    attr_set(attributes, 0, nullptr);
    // FitLeft pads to the room it is given, so a cut text fills the line up to the limit.
    Put(y, x, DisplayWidth(printable) <= room ? printable : FitLeft(printable, room));
    attr_set(A_NORMAL, 0, nullptr);
}

}  // namespace

std::unique_ptr<TerminalPanel> TerminalPanel::Open(const PanelLayout& layout) {
    UseUtf8CharacterType();
    // A null terminal type makes curses use $TERM; newterm returns null when no description for it
    // exists.
    SCREEN* terminal = newterm(nullptr, stdout, stdin);
    if (terminal == nullptr) return nullptr;
    return std::unique_ptr<TerminalPanel>(new TerminalPanel(layout, terminal));
}

TerminalPanel::TerminalPanel(const PanelLayout& layout, screen* terminal)
    : m_layout(layout), m_screen(terminal) {
    // Every later curses call acts on the current screen, so this screen is made current first.
    set_term(m_screen);
    cbreak();  // Ctrl-C still raises SIGINT, which closes the dialog cleanly
    noecho();
    keypad(stdscr, TRUE);
    // With nodelay, get_wch returns ERR at once when no key is waiting, which ends the loop in
    // ReadKeys.
    nodelay(stdscr, TRUE);
    set_escdelay(25);  // Esc alone is Exit: do not wait a second for a key sequence
    curs_set(0);
    if (has_colors()) {
        start_color();
        // Untinted cells keep the terminal's own background; each tile pair is black text on its
        // fill colour.
        use_default_colors();
        init_pair(PairWhite, COLOR_BLACK, COLOR_WHITE);
        init_pair(PairYellow, COLOR_BLACK, COLOR_YELLOW);
        init_pair(PairGreen, COLOR_BLACK, COLOR_GREEN);
        init_pair(PairRed, COLOR_BLACK, COLOR_RED);
        init_pair(PairOther, COLOR_BLACK, COLOR_MAGENTA);
        m_hasColors = true;
    }
}

TerminalPanel::~TerminalPanel() {
    Close();
}

void TerminalPanel::Close() {
    if (m_screen == nullptr) return;
    // endwin acts on the current screen, so this one is made current before it is ended and freed;
    // the null check makes a second Close, such as the destructor's after an explicit one, do
    // nothing.
    set_term(m_screen);
    endwin();
    delscreen(m_screen);
    m_screen = nullptr;
}

int TerminalPanel::Columns() const {
    // Each tile takes TileWidth cells plus its left border, and one more column closes the right
    // edge: 4 columns need 4 × 19 + 1 = 77.
    return m_layout.columns * (TileWidth + 1) + 1;
}

int TerminalPanel::GridLines() const {
    // Rows round up: 10 tiles in 4 columns make (10 + 3) / 4 = 3 rows, and 3 × (3 + 1) + 1 = 13
    // lines with borders.
    const int rows =
        (static_cast<int>(m_layout.tiles.size()) + m_layout.columns - 1) / m_layout.columns;
    return rows * (TileHeight + 1) + 1;
}

// The title, the grid, then counters, buttons, radio buttons, info, help and status.
int TerminalPanel::Lines() const {
    // The title line, the grid, then six lines below it; with a 13-line grid that is 20 lines.
    return 1 + GridLines() + 6;
}

std::vector<int> TerminalPanel::ReadKeys() {
    std::vector<int> keys;
    if (m_screen == nullptr) return keys;
    wint_t key;
    for (;;) {
        const int kind = get_wch(&key);
        if (kind == ERR) break;
        // Function keys come back as KEY_CODE_YES; only a resize and the keypad's Enter are kept,
        // and any other such key is dropped.
        if (kind == KEY_CODE_YES) {
            if (key == KEY_RESIZE) keys.push_back(KeyResize);
            if (key == KEY_ENTER) keys.push_back(KeyEnter);
            continue;
        }
        keys.push_back(static_cast<int>(key));
    }
    return keys;
}

void TerminalPanel::DrawGridLines() {
    const int rows = GridLines();
    const int top = 1;
    const int width = Columns();
    // Border lines fall every TileHeight + 1 lines and every TileWidth + 1 columns, so the last
    // ones land exactly on the grid's bottom line and right column.
    for (int y = top; y < top + rows; y += TileHeight + 1) mvhline(y, 0, ACS_HLINE, width);
    for (int x = 0; x < width; x += TileWidth + 1) mvvline(top, x, ACS_VLINE, rows);
    const int lastRow = top + rows - 1;
    for (int y = top; y <= lastRow; y += TileHeight + 1) {
        for (int x = 0; x < width; x += TileWidth + 1) {
            const bool left = x == 0, right = x == width - 1, upper = y == top,
                       lower = y == lastRow;
            // Where borders meet, the plain cross becomes a corner or a tee on the grid's outer
            // edges.
            chtype corner = ACS_PLUS;
            if (upper)
                corner = left ? ACS_ULCORNER : right ? ACS_URCORNER : ACS_TTEE;
            else if (lower)
                corner = left ? ACS_LLCORNER : right ? ACS_LRCORNER : ACS_BTEE;
            else if (left)
                corner = ACS_LTEE;
            else if (right)
                corner = ACS_RTEE;
            mvaddch(y, x, corner);
        }
    }
}

void TerminalPanel::DrawTile(int row, int column, std::u16string_view caption,
                             std::u16string_view tip, char key, const TilePicture* picture) {
    const int x = 1 + column * (TileWidth + 1);
    const int y = 2 + row * (TileHeight + 1);
    attr_t attributes = A_NORMAL;
    short pair = 0;
    // The fill colour is used only for a filled picture on a terminal with colours; pair 0 keeps
    // the default colours.
    if (picture != nullptr && picture->filled && m_hasColors) pair = PairFor(picture->fill);
    attr_set(attributes, pair, nullptr);
    // The slot number at the top-left corner, as on the window's tile; its key at the right;
    // between them what the window shows as the tile's tooltip (its USB port), as no pointer
    // rests on a terminal's tile.
    std::wstring top = L" " + ToWide(caption);
    if (!tip.empty()) top += L" " + Printable(ToWide(tip));
    // Caption and tip share TileWidth - 3 columns, leaving three for the key, so the top line is
    // always TileWidth wide.
    top = FitLeft(top, TileWidth - 3);
    top += key != 0 ? std::wstring{L' ', static_cast<wchar_t>(key), L' '} : std::wstring(3, L' ');
    Put(y, x, top);
    // Each of the two lines is padded to TileWidth, so the fill colour covers the whole tile even
    // where the picture has no line.
    for (int line = 0; line < 2; ++line) {
        std::u16string_view text;
        if (picture != nullptr && static_cast<int>(picture->lines.size()) > line)
            text = picture->lines[line];
        Put(y + 1 + line, x, FitCentered(ToWide(text), TileWidth));
    }
    attr_set(A_NORMAL, 0, nullptr);
}

void TerminalPanel::DrawTooSmall() {
    // The first message gets the columns and lines the panel needs, the second the terminal's
    // present COLS and LINES.
    const std::u16string needs =
        text::FormatText(m_layout.Say(PanelPhrase::TooSmall),
                         {static_cast<long long>(Columns()), static_cast<long long>(Lines())});
    const std::u16string has = text::FormatText(m_layout.Say(PanelPhrase::TerminalSize),
                                                {static_cast<long long>(COLS), static_cast<long long>(LINES)});
    Put(0, 0, FitLeft(ToWide(needs), COLS));
    Put(1, 0, FitLeft(ToWide(has), COLS));
}

void TerminalPanel::Draw(const dialog::IDialogWindow& window,
                         const std::map<int, TilePicture>& tiles, std::u16string_view title,
                         std::u16string_view status) {
    if (m_screen == nullptr) return;
    // erase clears the virtual screen, so text from a control that shrank or vanished does not
    // linger.
    erase();
    // Below the needed size nothing else is drawn, so the grid is never wrapped or cut mid-tile.
    if (COLS < Columns() || LINES < Lines()) {
        DrawTooSmall();
        refresh();
        return;
    }
    const int width = Columns();
    attron(A_BOLD);
    Put(0, 0, FitCentered(ToWide(title), width));
    attroff(A_BOLD);

    DrawGridLines();
    for (size_t i = 0; i < m_layout.tiles.size(); ++i) {
        const int id = m_layout.tiles[i];
        auto picture = tiles.find(id);
        // Tiles fill the grid row by row; a tile beyond tileKeys gets key 0, drawn as blanks.
        DrawTile(static_cast<int>(i) / m_layout.columns, static_cast<int>(i) % m_layout.columns,
                 window.GetItemText(id), window.GetItemToolTip(id),
                 i < m_layout.tileKeys.size() ? m_layout.tileKeys[i] : 0,
                 picture == tiles.end() ? nullptr : &picture->second);
    }

    // The counters line is the first line below the grid's bottom border.
    int y = 1 + GridLines();
    move(y, 1);
    for (const auto& [label, value] : m_layout.counters) {
        Append(y, width, ToWide(window.GetItemText(label)) + L" ");
        Append(y, width, ToWide(window.GetItemText(value)), A_BOLD);
        Append(y, width, L"     ");
    }

    // Buttons: an enabled one stands out like a button, a disabled one is dimmed.
    move(++y, 1);
    for (const PanelButton& button : m_layout.buttons) {
        // Hidden buttons are left out entirely, while the radio buttons below are always listed.
        if (!window.IsItemVisible(button.id)) continue;
        const bool enabled = window.IsItemEnabled(button.id);
        if (!button.keyLabel.empty())
            Append(y, width, L"[" + Wide(button.keyLabel) + L"] ", enabled ? A_NORMAL : A_DIM);
        Append(y, width, L" " + ToWide(window.GetItemText(button.id)) + L" ",
               enabled ? A_REVERSE : A_DIM);
        Append(y, width, L"   ");
    }

    move(++y, 1);
    for (const PanelButton& radio : m_layout.radios) {
        Append(y, width, L"[" + Wide(radio.keyLabel) + L"] ");
        Append(y, width, window.IsItemChecked(radio.id) ? L"(*) " : L"( ) ");
        Append(y, width, ToWide(window.GetItemText(radio.id)) + L"   ");
    }

    std::wstring info;
    for (int id : m_layout.infoTexts) {
        if (!info.empty()) info += L"   ";
        info += ToWide(window.GetItemText(id));
    }
    // The info texts share one line, three spaces apart, cut to the width - 1 columns right of the
    // margin.
    Put(++y, 1, FitLeft(info, width - 1));
    attron(A_DIM);
    Put(++y, 1, FitLeft(ToWide(m_layout.Say(PanelPhrase::Help)), width - 1));
    attroff(A_DIM);
    attron(A_BOLD);
    Put(++y, 1, FitLeft(ToWide(status), width - 1));
    attroff(A_BOLD);
    refresh();
}

}  // namespace console

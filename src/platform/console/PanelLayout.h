// What the terminal panel shows of a dialog and which keys press what: the tiles in a grid,
// buttons and radio buttons with their keys, label/value pairs, a few info texts. The
// program fills it with its control ids; the panel itself knows no dialog.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace console {

constexpr int KeyEnter = '\n';
constexpr int KeyEscape = 27;

struct PanelButton {
    int id = 0;
    std::vector<int> keys;  // each presses the button (refused while it is disabled or hidden)
    std::string keyLabel;   // shown before its text: "Enter", "x/Esc"
};

struct PanelAction {
    enum Kind { None, Click, DoubleClick };
    Kind kind = None;
    int id = 0;
};

// The panel's own texts, which no dialog control holds. "%s" stands for a button's text,
// each "%d" for a number.
enum class PanelPhrase {
    ButtonDisabled,  // "%s is disabled now"
    Interrupted,     // a termination signal arrived
    TooSmall,        // "Terminal too small: the panel needs %d x %d,"
    TerminalSize,    // "this one is %d x %d. Enlarge it."
    Help,            // the keys in a line
};

// The English texts, used where the program gives none.
std::u16string DefaultPanelPhrase(PanelPhrase phrase);

struct PanelLayout {
    std::vector<int> tiles;  // owner-drawn statics, row by row
    int columns = 4;
    std::string tileKeys;  // tileKeys[i] double-clicks the centre of tiles[i]
    std::vector<PanelButton> buttons;
    std::vector<PanelButton> radios;            // one group: a click checks only that one
    std::vector<std::pair<int, int>> counters;  // (label id, value id)
    std::vector<int> infoTexts;                 // shown on one line
    // The panel's texts in the dialog's current language, asked each time they are shown
    // (a language key changes them at once); empty: DefaultPanelPhrase.
    std::function<std::u16string(PanelPhrase)> phrase;

    std::u16string Say(PanelPhrase which) const {
        return phrase ? phrase(which) : DefaultPanelPhrase(which);
    }

    // Letters match either case; Enter arrives as '\n' or '\r'.
    PanelAction ActionForKey(int key) const {
        if (key == '\r') key = KeyEnter;
        if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
        for (size_t i = 0; i < tileKeys.size() && i < tiles.size(); ++i) {
            if (key == static_cast<unsigned char>(tileKeys[i]))
                return {PanelAction::DoubleClick, tiles[i]};
        }
        for (const std::vector<PanelButton>* group : {&buttons, &radios}) {
            for (const PanelButton& button : *group) {
                for (int k : button.keys) {
                    if (k == key) return {PanelAction::Click, button.id};
                }
            }
        }
        return {};
    }
};

}  // namespace console

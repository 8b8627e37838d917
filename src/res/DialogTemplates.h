// Dialog templates 100 (About box), 102 (main dialog) and 129 (settings dialog) as data, the
// way the resource script holds them: ids, kinds, rectangles in dialog units, initial texts
// and styles. Texts that the dialogs replace at start-up are kept as the template stores them.
#pragma once

#include "platform/dialog/DialogTemplate.h"

namespace res {

constexpr int AboutDialogId = 100;
constexpr int MainDialogId = 102;
constexpr int SettingDialogId = 129;

// Slot tiles are controls FirstTileId .. FirstTileId + 15 (slot i <-> FirstTileId + i).
constexpr int FirstTileId = 1000;
constexpr int TileCount = 16;

// Settings dialog's slot serial grid, N = 1..16: label "WinN", serial edit, "H" mark. The
// edit of N = 1 is the Win1 field 1050 and its "H" is 1067, both placed in the Serial number
// row of the Settings page.
constexpr int GridSlotCount = 16;
constexpr int GridLabelId(int n) { return 1066 + 2 * (n - 1); }
constexpr int GridEditId(int n) { return 1049 + n; }
constexpr int GridHexMarkId(int n) { return 1067 + 2 * (n - 1); }

}  // namespace res

extern const dialog::DialogTemplate AboutDialogTemplate;
extern const dialog::DialogTemplate MainDialogTemplate;
extern const dialog::DialogTemplate SettingDialogTemplate;

/*
 * Lays out the About box, the main dialog and the settings dialog as compile-time control tables
 * and binds each to its dialog id. The main table is built from the two head buttons, sixteen
 * tiles computed from a column table and a row table, and the tail controls, in that order. The
 * settings table is the fixed controls followed by a generated serial grid. A check at the bottom
 * refuses to build if two addressed controls of one template share an id.
 */
#include "res/DialogTemplates.h"

#include <array>

#include "res/Strings.h"

namespace {

using dialog::ControlKind;
using dialog::ControlTemplate;
using dialog::StyleDisabled;
using dialog::StyleGroup;
using dialog::StyleHidden;
using dialog::StyleNone;
using dialog::StyleOwnerTile;

// --- template 100: About box ----------------------------------------------------------------

constexpr ControlTemplate AboutControls[] = {
    {-1, ControlKind::Icon, 11, 17, 20, 20, u"", StyleNone},
    {-1, ControlKind::Static, 40, 10, 119, 8, res::AboutProductLine, StyleNone},
    {1, ControlKind::DefPushButton, 178, 7, 50, 16, res::AboutOkText, StyleNone},
};

// --- template 102: main dialog --------------------------------------------------------------

constexpr int TileColumnX[4] = {22, 117, 211, 306};
// With TileColumnX, slot i sits at column i % 4 and row i / 4, so the slots fill the grid row by
// row.
constexpr int TileRowY[4] = {71, 157, 243, 329};
// Each tile's first caption is its slot number counted from 1.
constexpr const char16_t* TileCaptions[res::TileCount] = {
    u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8",
    u"9", u"10", u"11", u"12", u"13", u"14", u"15", u"16"};

// Example: slot 5 gives id FirstTileId + 5, left TileColumnX[1] = 117, top TileRowY[1] = 157, size
// 88 by 83 and caption "6". The slot must be 0..15, because any other value indexes past the
// tables, and a constant evaluation refuses that.
constexpr ControlTemplate Tile(int slot) {
    return {res::FirstTileId + slot, ControlKind::Static, TileColumnX[slot % 4], TileRowY[slot / 4],
            88, 83, TileCaptions[slot], StyleOwnerTile | StyleGroup};
}

// Start All and Exit come first in the main array, ahead of the tiles.
constexpr ControlTemplate MainHead[] = {
    {1, ControlKind::DefPushButton, 437, 288, 63, 28, u"全部開始", StyleNone},
    {2, ControlKind::PushButton, 437, 383, 63, 28, u"退出", StyleNone},
};

// These controls follow the tiles; 1101 and 1016 start hidden, and the counters 1033 and 1034
// start at "0".
constexpr ControlTemplate MainTail[] = {
    {-1, ControlKind::GroupBox, 12, 55, 389, 363, u"", StyleNone},
    {1021, ControlKind::GroupBox, 12, 4, 389, 46, u"設置信息", StyleNone},
    {1017, ControlKind::Static, 21, 25, 372, 13, u"固件路徑：", StyleNone},
    {1101, ControlKind::Static, 306, 31, 59, 16, u"ISP路径：", StyleHidden},
    {1022, ControlKind::GroupBox, 419, 4, 110, 72, u"版本信息", StyleNone},
    {1028, ControlKind::Static, 429, 18, 96, 12, u"Q761 MP TooL", StyleNone},
    {1029, ControlKind::Static, 429, 34, 88, 12, u"Version 2.2(Q761)", StyleNone},
    {1030, ControlKind::Static, 429, 50, 88, 12, u"Build in 2019/10/25", StyleNone},
    {1023, ControlKind::GroupBox, 419, 80, 110, 70, u"語言設置", StyleNone},
    {1025, ControlKind::AutoRadioButton, 429, 99, 79, 10, u"簡體中文", StyleGroup},
    {1026, ControlKind::AutoRadioButton, 429, 115, 79, 10, u"繁體中文", StyleNone},
    {1027, ControlKind::AutoRadioButton, 429, 131, 79, 10, u"英語", StyleNone},
    {1024, ControlKind::GroupBox, 419, 157, 110, 67, u"燒寫統計", StyleNone},
    {1031, ControlKind::Static, 425, 175, 54, 13, u"燒寫成功：", StyleNone},
    {1032, ControlKind::Static, 425, 198, 54, 16, u"燒寫失敗：", StyleNone},
    {1033, ControlKind::Static, 481, 175, 35, 14, u"0", StyleNone},
    {1034, ControlKind::Static, 481, 198, 35, 13, u"0", StyleNone},
    {1016, ControlKind::PushButton, 437, 214, 63, 28, u"設置", StyleHidden},
    {1044, ControlKind::PushButton, 437, 251, 63, 28, u"刷新", StyleNone},
};

constexpr auto MainControls = [] {
    // The array holds 2 + 16 + 19 = 37 entries: indexes 0-1 are the head, 2-17 are the tiles of
    // slots 0-15 and 18-36 are the tail. It is value-initialised first and then every element is
    // overwritten in order.
    std::array<ControlTemplate, std::size(MainHead) + res::TileCount + std::size(MainTail)> all{};
    size_t next = 0;
    for (const ControlTemplate& control : MainHead) all[next++] = control;
    for (int slot = 0; slot < res::TileCount; ++slot) all[next++] = Tile(slot);
    for (const ControlTemplate& control : MainTail) all[next++] = control;
    return all;
}();

// --- template 129: settings dialog ----------------------------------------------------------

constexpr ControlTemplate SettingFixed[] = {
    {1, ControlKind::DefPushButton, 153, 152, 50, 14, u"确定", StyleNone},
    {2, ControlKind::PushButton, 220, 152, 50, 14, u"取消", StyleNone},
    {1018, ControlKind::TabControl, 7, 2, 263, 148, u"", StyleNone},
    {1019, ControlKind::PushButton, 16, 47, 40, 14, u"固件選擇", StyleDisabled},
    {1020, ControlKind::Edit, 59, 47, 183, 14, u"", StyleDisabled},
    {1037, ControlKind::Static, 17, 24, 12, 8, u"VID", StyleNone},
    {1035, ControlKind::Edit, 66, 23, 44, 14, u"", StyleDisabled},
    {1039, ControlKind::Static, 113, 26, 8, 8, u"H", StyleNone},
    {1038, ControlKind::Static, 17, 40, 12, 8, u"PID", StyleNone},
    {1036, ControlKind::Edit, 66, 38, 44, 14, u"", StyleDisabled},
    {1040, ControlKind::Static, 113, 40, 8, 8, u"H", StyleNone},
    {1046, ControlKind::Static, 17, 57, 25, 8, u"Sensor ", StyleNone},
    {1049, ControlKind::DropDownList, 66, 54, 44, 30, u"", StyleDisabled},
    {1045, ControlKind::Static, 113, 57, 8, 8, u"H", StyleNone},
    {1042, ControlKind::Static, 17, 71, 44, 8, u"Serial number", StyleHidden},
    {res::GridEditId(1), ControlKind::Edit, 66, 68, 44, 14, u"", StyleNone},
    {res::GridHexMarkId(1), ControlKind::Static, 113, 71, 8, 8, u"H", StyleNone},
    {1043, ControlKind::AutoCheckBox, 124, 71, 48, 10, u"自動增加", StyleNone},
    {1041, ControlKind::Edit, 161, 19, 6, 14, u"", StyleHidden},
    {1098, ControlKind::PushButton, 16, 69, 40, 14, u"ISP选择", StyleHidden},
    {1099, ControlKind::Edit, 59, 68, 183, 14, u"", StyleHidden},
    {1100, ControlKind::AutoCheckBox, 254, 71, 8, 10, u"", StyleHidden},
};

// GridLabels[n - 1] is the label of grid slot n.
constexpr const char16_t* GridLabels[res::GridSlotCount] = {
    u"Win1", u"Win2", u"Win3", u"Win4", u"Win5", u"Win6", u"Win7", u"Win8",
    u"Win9", u"Win10", u"Win11", u"Win12", u"Win13", u"Win14", u"Win15", u"Win16"};
// Grid slot n takes label column (n - 1) % 4 and row (n - 1) / 4.
constexpr int GridLabelX[4] = {17, 78, 140, 202};
constexpr int GridRowY[4] = {86, 99, 112, 126};
constexpr int GridEditOffset = 20;  // edit left = label left + 20
constexpr int GridMarkOffset = 32;  // "H" left = edit left + 32
constexpr int GridTextDrop = 2;     // statics sit 2 units lower than the edit, as in the rows above

// Slot 1's edit and "H" mark are the Win1 field and its mark of the Serial number row
// (SettingFixed), so the grid adds 46 controls, not 48.
constexpr size_t GridControlCount = 3 * res::GridSlotCount - 2;

// Appends the grid after SettingFixed's 22 controls, making 68 in all. For n = 6: labelX 78, rowY
// 99, editX 98, so label 1076 goes to (78, 101), edit 1055 to (98, 99) and mark 1077 to (130,
// 101).
constexpr auto SettingControls = [] {
    std::array<ControlTemplate, std::size(SettingFixed) + GridControlCount> all{};
    size_t next = 0;
    for (const ControlTemplate& control : SettingFixed) all[next++] = control;
    for (int n = 1; n <= res::GridSlotCount; ++n) {
        const int labelX = GridLabelX[(n - 1) % 4];
        const int rowY = GridRowY[(n - 1) / 4];
        const int editX = labelX + GridEditOffset;
        // The label is GridEditOffset wide, so it ends exactly where its edit begins.
        all[next++] = {res::GridLabelId(n), ControlKind::Static, labelX, rowY + GridTextDrop,
                       GridEditOffset, 8, GridLabels[n - 1], StyleNone};
        // Slot 1 adds only its label, because its edit and mark are already in SettingFixed; that
        // is why GridControlCount subtracts 2.
        if (n == 1) continue;
        all[next++] = {res::GridEditId(n), ControlKind::Edit, editX, rowY, 30, 12, u"", StyleNone};
        all[next++] = {res::GridHexMarkId(n), ControlKind::Static, editX + GridMarkOffset,
                       rowY + GridTextDrop, 8, 8, u"H", StyleNone};
    }
    return all;
}();

// Every addressed control has its own id (-1 marks controls nobody addresses).
template <size_t N>
constexpr bool IdsUnique(const std::array<ControlTemplate, N>& controls) {
    // Compares every pair once, N(N-1)/2 checks: 666 for the main table and 2278 for the settings
    // table, all at compile time.
    for (size_t i = 0; i < N; ++i)
        for (size_t j = i + 1; j < N; ++j)
            if (controls[i].id != -1 && controls[i].id == controls[j].id) return false;
    return true;
}
// Each template is checked on its own, so ids 1 and 2 may appear in both the main and the settings
// tables.
static_assert(IdsUnique(MainControls));
static_assert(IdsUnique(SettingControls));

}  // namespace

// The About box passes AboutControls as a plain array, while the other two templates pass the
// std::array tables built above.
constexpr dialog::DialogTemplate AboutDialogTemplate{
    res::AboutDialogId, 235, 55, res::AboutCaption, u"宋体", 9, AboutControls};

// The template caption is a placeholder: the language step sets the title at start-up.
constexpr dialog::DialogTemplate MainDialogTemplate{
    res::MainDialogId, 537, 433, u"VQ18R406_MP_TOOL", u"宋体", 9, MainControls};

// The settings dialog keeps its stored caption and uses a different face and point size from the
// other two templates.
constexpr dialog::DialogTemplate SettingDialogTemplate{
    res::SettingDialogId, 277, 173, u"設置", u"MS Shell Dlg", 8, SettingControls};

// A dialog template as data, the way a resource script describes one: the window layer
// (Qt or console) builds any template generically and the logic addresses controls by id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dialog {

enum class ControlKind {
    PushButton,
    DefPushButton,
    Static,       // one line of text; tiles are statics the handler paints (WM_CTLCOLORSTATIC)
    GroupBox,
    AutoRadioButton,
    AutoCheckBox,
    Edit,
    DropDownList,  // combo box with a drop-down list only
    TabControl,
    Icon,          // the application icon
};

enum ControlStyle : uint32_t {
    StyleNone = 0,
    StyleHidden = 1u << 0,
    StyleDisabled = 1u << 1,
    StyleGroup = 1u << 2,      // starts a group (radio buttons of one group clear each other)
    StyleOwnerTile = 1u << 3,  // static painted by the handler, caption drawn top-left after it
};

struct ControlTemplate {
    int id;               // -1 for controls nobody addresses
    ControlKind kind;
    int x, y, cx, cy;     // dialog units
    const char16_t* text;
    uint32_t style;
};

struct DialogTemplate {
    int id;
    int cx, cy;           // dialog units
    const char16_t* caption;
    const char16_t* fontFace;
    int fontPointSize;
    std::span<const ControlTemplate> controls;
};

}  // namespace dialog

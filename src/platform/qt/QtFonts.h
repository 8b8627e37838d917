// Fonts of the desktop window. The dialogs name Windows faces ("Tahoma", "宋体", "MS Shell
// Dlg") that a Linux desktop rarely has; one face that renders Latin and both Chinese
// scripts stands in for all of them.
#pragma once

#include <QFont>
#include <QString>

#include "platform/dialog/DialogTemplate.h"

namespace qtfonts {

// Cell height of the main dialog's control font (a Windows font of height 16: ascent plus
// descent, not the em size).
constexpr int ControlFontCellHeight = 16;

// "Tahoma" when installed, else a sans face covering Latin, Simplified and Traditional
// Chinese ("Noto Sans CJK SC" first), else the application's default face.
QString UiFontFamily();

// The largest pixel size of family whose line height (ascent + descent) fits cellHeight.
QFont FontForCellHeight(const QString& family, int cellHeight);

// The font the main dialog gives its tiles, buttons, group boxes and statistics; scale is
// the window's size against the one the templates were drawn for (1: as drawn).
QFont ControlFont(double scale = 1.0);

// The template's own font: its point size at 96 dots per inch, in UiFontFamily, times scale.
QFont DialogFont(const dialog::DialogTemplate& dialogTemplate, double scale = 1.0);

// font with its pixel size times scale (at least one pixel).
QFont Scaled(QFont font, double scale);

}  // namespace qtfonts

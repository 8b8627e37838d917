// How many pixels one dialog unit takes. The templates were drawn for a 12-pixel font cell,
// 1.5 pixels per unit; a screen without room for that (an 800 x 600 line PC, or a large
// scale factor) gets the whole window smaller, controls, fonts and tiles alike, rather than
// a window whose lower buttons lie off the screen.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QFontMetrics;
class QScreen;

namespace dialogscale {

constexpr double PreferredUnitScale = 1.5;
// Below this the texts are no longer legible; a screen smaller still gets a window larger
// than itself.
constexpr double SmallestUnitScale = 0.75;

// The frame a window manager puts round a window before it is shown and can be asked:
// a title bar of about two lines of its font and a thin border.
QMargins EstimatedFrame(const QFontMetrics& titleFont);

// The largest scale, at most PreferredUnitScale, at which a template of units (dialog
// units) with frame round it fits into available.
double FitUnitScale(QSize units, const QRect& available, const QMargins& frame);

// The scale for a template shown on screen (none: PreferredUnitScale).
double UnitScaleFor(QSize units, const QScreen* screen);

// units in pixels, rounded half away from zero as dialog units are mapped on Windows.
int UnitsToPixels(int units, double scale);

}  // namespace dialogscale

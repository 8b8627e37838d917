/*
 * Picks the pixels per dialog unit for a template: UnitScaleFor measures the screen's free area
 * and a frame estimated from the application font, and FitUnitScale takes the smaller of the width
 * and height ratios, clamped to the allowed range.
 */
#include "platform/qt/DialogScale.h"

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace dialogscale {

QMargins EstimatedFrame(const QFontMetrics& titleFont) {
    constexpr int Border = 4;
    return QMargins(Border, 2 * titleFont.height() + Border, Border, Border);
}

double FitUnitScale(QSize units, const QRect& available, const QMargins& frame) {
    // A template without width or height gets the preferred scale, which also keeps the divisions
    // below from dividing by zero.
    if (units.width() <= 0 || units.height() <= 0) return PreferredUnitScale;
    const double across =
        static_cast<double>(available.width() - frame.left() - frame.right()) / units.width();
    const double down =
        static_cast<double>(available.height() - frame.top() - frame.bottom()) / units.height();
    // On a grid of 1/1000 so a rounded window size never comes out one pixel over.
    const double fit = std::floor(std::min(across, down) * 1000.0) / 1000.0;
    return std::clamp(fit, SmallestUnitScale, PreferredUnitScale);
}

double UnitScaleFor(QSize units, const QScreen* screen) {
    if (!screen) return PreferredUnitScale;
    return FitUnitScale(units, screen->availableGeometry(),
                        EstimatedFrame(QFontMetrics(QApplication::font())));
}

int UnitsToPixels(int units, double scale) {
    return static_cast<int>(std::lround(units * scale));
}

}  // namespace dialogscale

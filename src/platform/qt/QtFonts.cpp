/*
 * Picks one font family for the desktop dialogs and builds sized fonts from it. UiFontFamily is
 * asked anew on each call and scans the font database each time; ControlFont fits that family to a
 * scaled cell height through FontForCellHeight, while DialogFont converts the template's point
 * size to pixels and then applies Scaled.
 */
#include "platform/qt/QtFonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <algorithm>
#include <cmath>

namespace qtfonts {

namespace {

bool CoversBothChineseScripts(const QString& family) {
    const QList<QFontDatabase::WritingSystem> systems = QFontDatabase::writingSystems(family);
    return systems.contains(QFontDatabase::Latin) &&
           systems.contains(QFontDatabase::SimplifiedChinese) &&
           systems.contains(QFontDatabase::TraditionalChinese);
}

}  // namespace

QString UiFontFamily() {
    const QStringList families = QFontDatabase::families();
    if (families.contains(QStringLiteral("Tahoma"))) return QStringLiteral("Tahoma");
    for (const char* preferred : {"Noto Sans CJK SC", "Noto Sans CJK TC", "Source Han Sans SC",
                                  "WenQuanYi Micro Hei", "Droid Sans Fallback"}) {
        const QString family = QString::fromLatin1(preferred);
        if (families.contains(family)) return family;
    }
    for (const QString& family : families) {
        // Fixed-pitch faces are passed over even when they cover both Chinese scripts.
        if (QFontDatabase::isFixedPitch(family)) continue;
        if (CoversBothChineseScripts(family)) return family;
    }
    return QApplication::font().family();
}

QFont FontForCellHeight(const QString& family, int cellHeight) {
    QFont font(family);
    // If even a 1-pixel font is taller than cellHeight, the result is still 1 pixel.
    int best = 1;
    for (int pixels = 1; pixels <= std::max(cellHeight, 1); ++pixels) {
        font.setPixelSize(pixels);
        // Line height grows with pixel size, so the first size that overflows ends the search.
        if (QFontMetrics(font).height() > cellHeight) break;
        best = pixels;
    }
    font.setPixelSize(best);
    return font;
}

QFont ControlFont(double scale) {
    // At scale 1.5 the cell is lround(16 * 1.5) = 24 pixels.
    return FontForCellHeight(UiFontFamily(),
                             static_cast<int>(std::lround(ControlFontCellHeight * scale)));
}

QFont DialogFont(const dialog::DialogTemplate& dialogTemplate, double scale) {
    QFont font(UiFontFamily());
    const int points = dialogTemplate.fontPointSize > 0 ? dialogTemplate.fontPointSize : 9;
    // Points times 96/72, rounded to nearest: 9 points gives 900 / 72 = 12 pixels and 8 points
    // gives 804 / 72 = 11.
    font.setPixelSize((points * 96 + 36) / 72);
    return Scaled(font, scale);
}

QFont Scaled(QFont font, double scale) {
    if (scale == 1.0) return font;
    if (font.pixelSize() > 0) {
        // For example, 12 pixels at scale 1.5 becomes 18.
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
    } else if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * scale);
    }
    return font;
}

}  // namespace qtfonts

/*
 * Keeps a radio button or check box inside its template rectangle by shrinking its font. The
 * rectangle and the base font live as dynamic properties on the button itself, so no separate
 * object is needed. Place, SetBaseFont and SetText each update one of them and call Fit. Fit
 * lowers the pixel size from the base one step at a time until NeededSize fits the width, then
 * sets the geometry.
 */
#include "platform/qt/FittedButton.h"

#include <QAbstractButton>
#include <QFontInfo>
#include <QFontMetrics>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVariant>
#include <algorithm>

#include "platform/qt/FittedLabel.h"

namespace fittedbutton {

namespace {

constexpr const char* AreaProperty = "mptoolFittedArea";
constexpr const char* BaseFontProperty = "mptoolFittedBaseFont";

void Fit(QAbstractButton& button) {
    // Place must come before the other two calls: without the area property, toRect gives an empty
    // rectangle and Fit shrinks the font to the smallest size.
    const QRect area = button.property(AreaProperty).toRect();
    const QFont base = button.property(BaseFontProperty).value<QFont>();
    QFont chosen = base;
    int pixels = base.pixelSize() > 0 ? base.pixelSize() : QFontInfo(base).pixelSize();
    // Example: a 13-pixel base whose text needs 120 pixels in a 100-pixel area tries 12, 11 and so
    // on, and stops at the first size that fits or at SmallestPixelSize.
    while (NeededSize(button, chosen).width() > area.width() &&
           pixels > FittedLabel::SmallestPixelSize) {
        chosen.setPixelSize(--pixels);
    }
    button.setFont(chosen);
    const int height = std::max(area.height(), NeededSize(button, chosen).height());
    // Example: an area 16 high whose indicator needs 20 gives a height of 20 placed at area.y() -
    // 2, growing equally above and below.
    button.setGeometry(area.x(), area.y() + (area.height() - height) / 2, area.width(), height);
}

}  // namespace

QSize NeededSize(const QAbstractButton& button, const QFont& font) {
    const bool radio = qobject_cast<const QRadioButton*>(&button) != nullptr;
    QStyleOptionButton option;
    option.initFrom(&button);
    option.fontMetrics = QFontMetrics(font);
    option.text = button.text();
    // Measured as the button measures its own size hint.
    const QSize text = button.style()
                           ->itemTextRect(option.fontMetrics, QRect(), Qt::TextShowMnemonic, false,
                                          button.text())
                           .size();
    return button.style()->sizeFromContents(radio ? QStyle::CT_RadioButton : QStyle::CT_CheckBox,
                                            &option, text, &button);
}

void Place(QAbstractButton& button, const QRect& area) {
    // The base font is captured only on the first Place, so a later Place keeps the font set by
    // SetBaseFont.
    button.setProperty(AreaProperty, area);
    if (!button.property(BaseFontProperty).isValid())
        button.setProperty(BaseFontProperty, QVariant::fromValue(button.font()));
    Fit(button);
}

void SetBaseFont(QAbstractButton& button, const QFont& font) {
    button.setProperty(BaseFontProperty, QVariant::fromValue(font));
    Fit(button);
}

void SetText(QAbstractButton& button, const QString& text) {
    button.setText(text);
    Fit(button);
}

}  // namespace fittedbutton

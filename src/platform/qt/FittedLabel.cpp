/*
 * Places a plain-text label in its template rectangle. Fit picks the font from the height of that
 * rectangle: a one-line rectangle shrinks the base font one pixel at a time until the text fits
 * the width, and a taller one wraps the text at the base font. Each setter stores its value and
 * then refits.
 */
#include "platform/qt/FittedLabel.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <algorithm>

namespace {

QFont WithPixelSize(QFont font, int pixels) {
    font.setPixelSize(std::max(pixels, 1));
    return font;
}

int PixelSizeOf(const QFont& font) {
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

}  // namespace

FittedLabel::FittedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_baseFont = font();  // the dialog's, inherited
}

void FittedLabel::Place(const QRect& area) {
    m_area = area;
    Fit();
}

void FittedLabel::SetBaseFont(const QFont& font) {
    m_baseFont = font;
    Fit();
}

void FittedLabel::SetFittedText(const QString& text) {
    setText(text);
    Fit();
}

void FittedLabel::Fit() {
    const QFontMetrics baseMetrics(m_baseFont);
    const bool oneLine = m_area.height() < 2 * baseMetrics.height();
    QFont chosen = m_baseFont;
    if (oneLine) {
        const auto fits = [this](const QFont& font) {
            return QFontMetrics(font).size(Qt::TextSingleLine, text()).width() <= m_area.width();
        };
        for (int pixels = PixelSizeOf(m_baseFont); !fits(chosen) && pixels > SmallestPixelSize;)
            chosen = WithPixelSize(m_baseFont, --pixels);
    }
    setWordWrap(!oneLine);
    setFont(chosen);
    const int lineHeight = QFontMetrics(chosen).height();
    // Never lower than one line of the chosen font, so the text is not cut at the bottom.
    setGeometry(m_area.x(), m_area.y(), m_area.width(), std::max(m_area.height(), lineHeight));
}

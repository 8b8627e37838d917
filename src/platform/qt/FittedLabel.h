// A static text control. A static one line high shows its whole text on that line: where
// the face is wider than the one the template was drawn for, the font gets smaller until
// the text fits (a wrapped or cut label reads "Serial" for "Serial number"). A static with
// room for two lines wraps its text instead.
#pragma once

#include <QFont>
#include <QLabel>
#include <QRect>

class FittedLabel : public QLabel {
    Q_OBJECT
public:
    // Smallest font the fitting goes down to; a longer text is cut at the right.
    static constexpr int SmallestPixelSize = 7;

    FittedLabel(const QString& text, QWidget* parent);

    // The template's rectangle in pixels. A text taller than a one-line rectangle grows
    // downwards to its line (a static paints no background, so the overlap is harmless).
    void Place(const QRect& area);
    // The font the text has when it fits; the current font may be smaller.
    void SetBaseFont(const QFont& font);
    QFont BaseFont() const { return m_baseFont; }
    void SetFittedText(const QString& text);

private:
    void Fit();

    QRect m_area;
    QFont m_baseFont;
};

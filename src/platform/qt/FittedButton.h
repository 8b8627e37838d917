// Radio buttons and check boxes placed in their template rectangle as one-line statics are:
// where the face or the translation is wider than the template was drawn for, the text gets
// a smaller font rather than being cut ("Traditional Chines"), and a rectangle lower than
// the style's indicator grows about its middle so the circle or box is never clipped.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QAbstractButton;

namespace fittedbutton {

// The template's rectangle in pixels; the button's current font is its base font.
void Place(QAbstractButton& button, const QRect& area);
// The font the text has when it fits; the current font may be smaller.
void SetBaseFont(QAbstractButton& button, const QFont& font);
void SetText(QAbstractButton& button, const QString& text);
// Width and height the button needs for its text and indicator in font.
QSize NeededSize(const QAbstractButton& button, const QFont& font);

}  // namespace fittedbutton

// A static control that its dialog's handler paints (the slot tiles): the handler draws
// first, then the caption goes on one line at the top-left in the normal text colour. Like
// a Windows static it takes no mouse input, so clicks and double-clicks reach the dialog.
//
// The handler draws in the pixels the tile was designed at; a window built smaller than that
// scales the whole drawing, texts included, so the pictogram keeps filling its tile.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>

namespace canvas {
class ICanvas;
}

class PaintedStatic : public QWidget {
    Q_OBJECT
public:
    using PaintHandler = std::function<void(canvas::ICanvas&)>;

    PaintedStatic(const QString& caption, PaintHandler paint, QWidget* parent);

    void SetCaption(const QString& caption);
    QString Caption() const { return m_caption; }

    // Widget pixels per design pixel (1: drawn as designed).
    void SetDrawScale(double scale);
    double DrawScale() const { return m_drawScale; }
    // A rectangle in design pixels, in widget pixels: rounded outwards, so repainting it
    // covers every pixel the drawing inside it touched.
    QRect ToWidget(const QRect& designRect) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_caption;
    PaintHandler m_paint;
    double m_drawScale = 1.0;
};

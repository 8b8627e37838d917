/*
 * Holds a caption, a paint handler and a draw scale. On each paint the handler draws through a
 * QtCanvas in design pixels on a painter scaled by m_drawScale. The caption is drawn afterwards
 * with clipping off. The setters repaint only when the value changes.
 */
#include "platform/qt/PaintedStatic.h"

#include <QFontMetrics>
#include <QPainter>

#include "platform/qt/QtCanvas.h"

PaintedStatic::PaintedStatic(const QString& caption, PaintHandler paint, QWidget* parent)
    : QWidget(parent), m_caption(caption), m_paint(std::move(paint)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PaintedStatic::SetCaption(const QString& caption) {
    if (caption == m_caption) return;
    m_caption = caption;
    update();
}

void PaintedStatic::SetDrawScale(double scale) {
    // A zero or negative scale is ignored, as is an unchanged one.
    if (scale <= 0 || scale == m_drawScale) return;
    m_drawScale = scale;
    update();
}

QRect PaintedStatic::ToWidget(const QRect& designRect) const {
    if (m_drawScale == 1.0) return designRect;
    const QRectF scaled(designRect.x() * m_drawScale, designRect.y() * m_drawScale,
                        designRect.width() * m_drawScale, designRect.height() * m_drawScale);
    // Example: scale 1.5 and design (3, 3, 10, 10) give (4.5, 4.5, 15, 15), aligned outwards to
    // (4, 4, 16, 16), then widened by one pixel on each side to (3, 3, 18, 18).
    return scaled.toAlignedRect().adjusted(-1, -1, 1, 1);
}

void PaintedStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_drawScale != 1.0) painter.scale(m_drawScale, m_drawScale);
    painter.setFont(font());
    {
        QtCanvas canvas(painter);
        // The canvas is scoped so it is gone before the caption is drawn on the same painter.
        if (m_paint) m_paint(canvas);
    }
    // The caption comes last so no state colour or status text can hide the slot number.
    painter.setClipping(false);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    painter.drawText(QPoint(0, metrics.ascent()), m_caption);
}

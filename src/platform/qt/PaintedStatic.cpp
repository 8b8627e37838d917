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

void PaintedStatic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    {
        QtCanvas canvas(painter);
        if (m_paint) m_paint(canvas);
    }
    // The caption comes last so no state colour or status text can hide the slot number.
    painter.setClipping(false);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    painter.drawText(QPoint(0, metrics.ascent()), m_caption);
}

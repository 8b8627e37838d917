#include "platform/qt/QtCanvas.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <QString>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

QColor ToQColor(canvas::Color color) {
    return QColor(color.red, color.green, color.blue);
}

// GDI's bounds exclude the right and bottom edge; an aliased Qt ellipse covers its rectangle's
// right and bottom pixel, so the Qt rectangle is one pixel narrower and lower.
QRect EllipseRect(const canvas::Rect& bounds) {
    return QRect(bounds.left, bounds.top, bounds.Width() - 1, bounds.Height() - 1);
}

// Qt takes an ellipse angle as the parameter of the ellipse (in 1/16 degree, counter-clockwise
// on screen from 3 o'clock); GDI takes the direction from the centre towards a point. Scaling
// the direction by the radii turns the one into the other.
double ParametricDegrees(const canvas::Rect& bounds, canvas::Point towards) {
    const double centreX = (bounds.left + bounds.right) / 2.0;
    const double centreY = (bounds.top + bounds.bottom) / 2.0;
    const double radiusX = std::max(bounds.Width() / 2.0, 0.5);
    const double radiusY = std::max(bounds.Height() / 2.0, 0.5);
    const double dx = (towards.x - centreX) / radiusX;
    const double dy = (centreY - towards.y) / radiusY;  // screen y grows downwards
    return std::atan2(dy, dx) * 180.0 / std::numbers::pi;
}

// Start and span, counter-clockwise from the first ray to the second; equal rays give the whole
// ellipse, as in GDI.
std::pair<int, int> ArcAngles(const canvas::Rect& bounds, canvas::Point radial1,
                              canvas::Point radial2) {
    const double start = ParametricDegrees(bounds, radial1);
    double span = ParametricDegrees(bounds, radial2) - start;
    while (span <= 0.0) span += 360.0;
    while (span > 360.0) span -= 360.0;
    return {static_cast<int>(std::lround(start * 16.0)),
            static_cast<int>(std::lround(span * 16.0))};
}

}  // namespace

QtCanvas::QtCanvas(QPainter& painter) : m_painter(painter) {
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setRenderHint(QPainter::TextAntialiasing, true);
    m_pen = QPen(Qt::black, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

void QtCanvas::SetBackgroundColor(canvas::Color color) {
    m_background = ToQColor(color);
}

void QtCanvas::FillPolygonRegion(std::span<const canvas::Point> points, canvas::Color brush) {
    if (points.size() < 3) return;
    QPolygon polygon;
    for (const canvas::Point& p : points) polygon << QPoint(p.x, p.y);
    m_painter.save();
    m_painter.setPen(Qt::NoPen);
    m_painter.setBrush(ToQColor(brush));
    m_painter.drawPolygon(polygon, Qt::OddEvenFill);
    m_painter.restore();
}

void QtCanvas::SelectPen(canvas::Color color, int width) {
    // A one-pixel GDI pen leaves out a line's last pixel; wider pens have round ends.
    if (width <= 1)
        m_pen = QPen(ToQColor(color), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    else
        m_pen = QPen(ToQColor(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void QtCanvas::SelectBrush(canvas::Color color) {
    m_brush = ToQColor(color);
}

void QtCanvas::Pie(const canvas::Rect& bounds, canvas::Point radial1, canvas::Point radial2) {
    if (bounds.Width() < 2 || bounds.Height() < 2) return;
    const auto [start, span] = ArcAngles(bounds, radial1, radial2);
    m_painter.save();
    m_painter.setPen(m_pen);
    m_painter.setBrush(m_brush);
    m_painter.drawPie(EllipseRect(bounds), start, span);
    m_painter.restore();
}

void QtCanvas::Arc(const canvas::Rect& bounds, canvas::Point radial1, canvas::Point radial2) {
    if (bounds.Width() < 2 || bounds.Height() < 2) return;
    const auto [start, span] = ArcAngles(bounds, radial1, radial2);
    m_painter.save();
    m_painter.setPen(m_pen);
    m_painter.setBrush(Qt::NoBrush);
    m_painter.drawArc(EllipseRect(bounds), start, span);
    m_painter.restore();
}

void QtCanvas::Line(canvas::Point from, canvas::Point to) {
    m_painter.save();
    m_painter.setPen(m_pen);
    m_painter.drawLine(QPoint(from.x, from.y), QPoint(to.x, to.y));
    m_painter.restore();
}

void QtCanvas::DrawTextCentered(std::u16string_view text, const canvas::Rect& rect) {
    if (text.empty() || rect.Width() <= 0 || rect.Height() <= 0) return;
    const QString string = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    // As a label's text is fitted: a face wider than the one the tile was drawn for, or a
    // longer translation, gets a smaller font rather than losing both ends ("ead data--100.0").
    // A few pixels stay clear at each side, where the tile's outline runs.
    const int room = rect.Width() - 2 * TextSidePadding;
    QFont font = m_painter.font();
    const auto widthIn = [&string](const QFont& candidate) {
        const QFontMetrics metrics(candidate);
        return std::max(metrics.horizontalAdvance(string), metrics.boundingRect(string).width());
    };
    const int basePixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    for (int pixels = basePixels; widthIn(font) > room && pixels > SmallestTextPixels;) {
        font.setPixelSize(--pixels);
    }
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(string);
    const int height = metrics.height();
    // Centred on the rectangle even when wider, so a text too long even at the smallest size
    // loses both ends equally.
    const int left = rect.left + (rect.Width() - width) / 2;
    const int top = rect.top + (rect.Height() - height) / 2;
    const QRect clip(rect.left, rect.top, rect.Width(), rect.Height());

    m_painter.save();
    m_painter.setFont(font);
    m_painter.setClipRect(clip, m_painter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    // Opaque background mode: only the text's own extent takes the background colour.
    m_painter.fillRect(QRect(left, top, width, height), m_background);
    m_painter.setPen(Qt::black);
    m_painter.drawText(QPoint(left, top + metrics.ascent()), string);
    m_painter.restore();
}

// The painted controls' drawing surface over a QPainter, with the GDI behaviour the tile was
// drawn for: aliased strokes, right/bottom-exclusive ellipse bounds, pies and arcs between
// radial points, and text centred on one line behind an opaque box of the background colour.
#pragma once

#include <QColor>
#include <QPen>

#include "platform/canvas/Canvas.h"

class QPainter;

class QtCanvas : public canvas::ICanvas {
public:
    // A text wider than its rectangle (less TextSidePadding at each side) is drawn in a
    // smaller font, down to SmallestTextPixels; one longer still is cut at both ends.
    static constexpr int TextSidePadding = 3;
    static constexpr int SmallestTextPixels = 7;

    // The painter stays owned by the caller; its font is the text font.
    explicit QtCanvas(QPainter& painter);

    void SetBackgroundColor(canvas::Color color) override;
    void FillPolygonRegion(std::span<const canvas::Point> points, canvas::Color brush) override;
    void SelectPen(canvas::Color color, int width) override;
    void SelectBrush(canvas::Color color) override;
    void Pie(const canvas::Rect& bounds, canvas::Point radial1, canvas::Point radial2) override;
    void Arc(const canvas::Rect& bounds, canvas::Point radial1, canvas::Point radial2) override;
    void Line(canvas::Point from, canvas::Point to) override;
    void DrawTextCentered(std::u16string_view text, const canvas::Rect& rect) override;

private:
    QPainter& m_painter;
    QColor m_background{Qt::white};
    QPen m_pen;
    QColor m_brush{Qt::white};
};

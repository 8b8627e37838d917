// The drawing surface a painted control gets, in the control's own client pixels. The
// semantics follow GDI's where the tile relies on them (see each call).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dialog/Geometry.h"

namespace canvas {

using dialog::Point;
using dialog::Rect;

struct Color {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const Color&) const = default;
};

class ICanvas {
public:
    virtual ~ICanvas() = default;

    // Background colour behind text (opaque background mode).
    virtual void SetBackgroundColor(Color color) = 0;
    // Fills the polygon's region (alternate fill mode) with a solid brush; no outline.
    virtual void FillPolygonRegion(std::span<const Point> points, Color brush) = 0;
    virtual void SelectPen(Color color, int width) = 0;
    virtual void SelectBrush(Color color) = 0;
    // GDI Pie/Arc: the ellipse inscribed in bounds (right/bottom exclusive), drawn
    // counter-clockwise from the ray towards radial1 to the ray towards radial2.
    virtual void Pie(const Rect& bounds, Point radial1, Point radial2) = 0;
    virtual void Arc(const Rect& bounds, Point radial1, Point radial2) = 0;
    virtual void Line(Point from, Point to) = 0;
    // One line, centred horizontally and vertically, clipped to rect, current font, black
    // text on the background colour. A surface with a choice of font sizes draws a text too
    // wide for rect in a smaller one, as labels are fitted.
    virtual void DrawTextCentered(std::u16string_view text, const Rect& rect) = 0;
};

}  // namespace canvas

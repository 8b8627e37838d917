#pragma once

namespace dialog {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// left/top inclusive, right/bottom exclusive, as the Windows RECT the panel was laid out in.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

}  // namespace dialog

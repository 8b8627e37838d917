// A canvas that keeps what a painted control drew as text: its fill colour and the lines of
// text it centred, so the console can print a tile as one line.
#pragma once

#include <string>
#include <vector>

#include "platform/canvas/Canvas.h"

namespace console {

class TextCanvas : public canvas::ICanvas {
public:
    void SetBackgroundColor(canvas::Color color) override { m_background = color; }
    void FillPolygonRegion(std::span<const canvas::Point>, canvas::Color brush) override {
        m_fill = brush;
        m_filled = true;
    }
    void SelectPen(canvas::Color, int) override {}
    void SelectBrush(canvas::Color) override {}
    void Pie(const canvas::Rect&, canvas::Point, canvas::Point) override {}
    void Arc(const canvas::Rect&, canvas::Point, canvas::Point) override {}
    void Line(canvas::Point, canvas::Point) override {}
    void DrawTextCentered(std::u16string_view text, const canvas::Rect&) override {
        m_lines.emplace_back(text);
    }

    bool Filled() const { return m_filled; }
    canvas::Color Fill() const { return m_fill; }
    const std::vector<std::u16string>& Lines() const { return m_lines; }

private:
    canvas::Color m_background;
    canvas::Color m_fill;
    bool m_filled = false;
    std::vector<std::u16string> m_lines;
};

// "white", "yellow", "green", "red", or the colour in hex for anything else.
std::string ColorName(canvas::Color color);

}  // namespace console

/*
 * Holds one tile's state and two text lines behind a mutex, so setters on any thread and the
 * painter see a consistent set of values. Bind records the window and control id that
 * InvalidateTile and InvalidateStatusLine ask to repaint; until it is called, both do nothing.
 * CtlColor paints a mouse shape filled with the state's colour, with the two lines of text, all
 * from a single snapshot.
 */
#include "app/CMouseStatic.h"

#include "platform/canvas/Canvas.h"

namespace {

canvas::Color StateColor(int32_t state) {
    switch (state) {
        case TILE_WHITE: return {255, 255, 255};
        case TILE_YELLOW: return {255, 255, 0};
        case TILE_GREEN: return {0, 255, 0};
        default: return {255, 0, 0};  // TILE_RED and any value outside 0..2
    }
}

}  // namespace

// Gives callers the same state-to-colour mapping the painter uses, without painting.
canvas::Color CMouseStatic::FillColor(int32_t state) {
    return StateColor(state);
}

void CMouseStatic::Bind(dialog::IDialogWindow* window, int controlId) {
    m_window = window;
    m_controlId = controlId;
}

void CMouseStatic::SetState(int32_t state) {
    std::lock_guard lock(m_lock);
    m_fields.m_nState = state;
}

void CMouseStatic::SetLine1(std::u16string_view text) {
    std::lock_guard lock(m_lock);
    m_fields.m_strLine1.assign(text);
}

void CMouseStatic::SetLine2(std::u16string_view text) {
    std::lock_guard lock(m_lock);
    m_fields.m_strLine2.assign(text);
}

// Returns a copy taken under the lock, so drawing works on one set of fields without holding the
// lock.
CMouseStatic::Fields CMouseStatic::Snapshot() const {
    std::lock_guard lock(m_lock);
    return m_fields;
}

void CMouseStatic::InvalidateTile() {
    if (m_window) m_window->InvalidateItem(m_controlId);
}

void CMouseStatic::InvalidateStatusLine() {
    if (m_window) m_window->InvalidateItemRect(m_controlId, StatusLineRect);
}

void CMouseStatic::CtlColor(canvas::ICanvas& canvas) const {
    // With a single snapshot, the colour and both texts come from the same moment even if a setter
    // runs during painting.
    const Fields fields = Snapshot();
    const canvas::Color color = StateColor(fields.m_nState);
    const canvas::Color black{0, 0, 0};

    // The body, then the curved bottom, then the outline strokes, then the texts: later steps
    // paint over earlier ones, so nothing may cover the texts.
    const dialog::Point body[] = {{15, 8}, {15, 90}, {115, 80}, {115, 8}};
    canvas.SetBackgroundColor(color);
    canvas.FillPolygonRegion(body, color);

    const dialog::Rect bottom{13, 24, 117, 118};
    const dialog::Point radial1{30, 83};
    const dialog::Point radial2{115, 60};
    // Pen and brush in the fill colour keep the pie's own edges invisible, so only the black arc
    // drawn next outlines the curve.
    canvas.SelectBrush(color);
    canvas.SelectPen(color, 1);
    canvas.Pie(bottom, radial1, radial2);
    canvas.Line(radial1, radial2);

    // The curved bottom and the right side take the thicker 2-pixel pen; the remaining strokes use
    // 1.
    canvas.SelectPen(black, 2);
    canvas.Arc(bottom, radial1, radial2);
    canvas.Line({115, 80}, {115, 8});

    canvas.SelectPen(black, 1);
    canvas.Line({15, 8}, {15, 90});
    canvas.Line({15, 8}, {115, 8});
    canvas.Line({15, 40}, {65, 55});
    canvas.Line({65, 55}, {115, 40});
    canvas.Line({65, 55}, {65, 3});  // the cable, 5 pixels above the top

    canvas.DrawTextCentered(fields.m_strLine1, StatusLineRect);
    canvas.DrawTextCentered(fields.m_strLine2, DetailLineRect);
}

// One slot tile: a state colour and two text lines, written by the UI thread and by the
// slot's worker, painted by the UI thread. The fields sit behind the tile's own small lock
// so a worker's write never tears a string the painter is reading; writers invalidate
// afterwards, which never waits for the UI thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "burn/SlotTile.h"
#include "platform/canvas/Canvas.h"
#include "platform/dialog/DialogWindow.h"

class CMouseStatic : public ISlotTile {
public:
    struct Fields {
        int32_t m_nState = TILE_WHITE;
        std::u16string m_strLine1;
        std::u16string m_strLine2;
    };

    // Status-line rectangle in the tile's client pixels.
    static constexpr dialog::Rect StatusLineRect{15, 57, 115, 75};
    static constexpr dialog::Rect DetailLineRect{15, 77, 115, 95};

    // Data exchange: binds the tile to its control.
    void Bind(dialog::IDialogWindow* window, int controlId);
    int ControlId() const { return m_controlId; }

    void SetState(int32_t state) override;
    void SetLine1(std::u16string_view text) override;
    void SetLine2(std::u16string_view text) override;
    Fields Snapshot() const;

    void InvalidateTile() override;        // whole tile, background erased
    void InvalidateStatusLine() override;  // (15, 57)-(115, 75) only

    // The tile's fill for a state, as painted (also what the station publishes of it).
    static canvas::Color FillColor(int32_t state);

    // Paints the pictogram and both lines (the reflected control-colour message).
    void CtlColor(canvas::ICanvas& canvas) const;

private:
    mutable std::mutex m_lock;
    Fields m_fields;
    dialog::IDialogWindow* m_window = nullptr;
    int m_controlId = 0;
};

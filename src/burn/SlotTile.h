// What a slot worker may do to its slot's tile: set the colour and the two lines, and ask for
// a repaint. The tile control itself (its drawing, its window) belongs to the main dialog; the
// worker sees only this, so the burn never depends on the dialog.
//
// Every call is safe from any thread: the fields sit behind the tile's own lock, and the
// invalidations never wait for the UI thread.
#pragma once

#include <cstdint>
#include <string_view>

enum TileState : int32_t { TILE_WHITE = 0, TILE_YELLOW = 1, TILE_GREEN = 2, TILE_RED = 3 };

class ISlotTile {
public:
    virtual void SetState(int32_t state) = 0;
    virtual void SetLine1(std::u16string_view text) = 0;
    virtual void SetLine2(std::u16string_view text) = 0;
    virtual void InvalidateTile() = 0;        // whole tile, background erased
    virtual void InvalidateStatusLine() = 0;  // the status line only

protected:
    ~ISlotTile() = default;
};

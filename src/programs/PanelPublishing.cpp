/*
 * Builds a snapshot source and hands it to a StationPanelPublisher, which is started before it is
 * returned. The source reads every slot's tile fields, turns each tile's state into a "#rrggbb"
 * fill colour, copies the burn counters under burnLock and names the current language. The lambda
 * holds the dialog by reference, so it may only run while the dialog lives.
 */
#include "PanelPublishing.h"

#include <cstdio>
#include <mutex>

#include "app/CVQ18R406_MP_TOOLDlg.h"
#include "burn/SlotState.h"
#include "platform/text/Text.h"
#include "res/MessageTable.h"

std::unique_ptr<record::StationPanelPublisher> StartPanelPublishing(
    CVQ18R406_MP_TOOLDlg& dialog, const record::RecordSettings& settings) {
    auto source = [&dialog] {
        record::PanelSnapshot snapshot;
        for (int slot = 0; slot < SlotCount; ++slot) {
            // Each tile under its own small lock, as the painter reads it.
            const CMouseStatic::Fields fields = dialog.m_tiles[slot].Snapshot();
            const canvas::Color fill = CMouseStatic::FillColor(fields.m_nState);
            // Room for '#', six hex digits and the terminator; red 255, green 128, blue 0 gives
            // "#ff8000".
            char colour[8];
            std::snprintf(colour, sizeof colour, "#%02x%02x%02x", fill.red, fill.green, fill.blue);
            record::PanelTile& tile = snapshot.tiles[static_cast<size_t>(slot)];
            tile.colour = colour;
            tile.line1 = text::ToUtf8(fields.m_strLine1);
            tile.line2 = text::ToUtf8(fields.m_strLine2);
        }
        {
            // Both counters are read under one lock, so the published pair belongs to the same
            // moment.
            std::lock_guard lock(burnLock);
            snapshot.succeeded = successCount;
            snapshot.failed = failCount;
        }
        // Any language value other than the two Chinese ones is published as "en".
        switch (CurrentLanguage.load()) {
            case LanguageSimplified: snapshot.language = "zh-CN"; break;
            case LanguageTraditional: snapshot.language = "zh-TW"; break;
            default: snapshot.language = "en";
        }
        return snapshot;
    };
    auto publisher = std::make_unique<record::StationPanelPublisher>(
        settings.sqliteFile, settings.identity.station, std::move(source),
        record::StationPanelPublisher::Timing{});
    publisher->Start();
    return publisher;
}

// The whole engine on simulated mice, in virtual time: a main dialog attached to a recording
// window, its own config.ini, and a pump that plays the UI thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/CVQ18R406_MP_TOOLDlg.h"
#include "device/sim/SimHidSystem.h"
#include "support/FakeSleeper.h"
#include "support/RecordingWindow.h"
#include "support/TempDir.h"

class PanelFixture : public ::testing::Test {
protected:
    PanelFixture();
    ~PanelFixture() override;

    void WriteConfig(const std::string& contents);
    std::string ReadConfig() const;
    // The "Serial number" value exactly as config.ini holds it ("<absent>" when missing).
    std::string StoredSerial() const;
    // Attaches the dialog and runs its start-up.
    void Open();
    // Plays the UI thread: delivers posted messages until no slot runs, no return of a
    // mouse is pending and nothing is left to deliver. afterMessage runs after each one.
    void Settle(const std::function<void(uint32_t message)>& afterMessage = {});
    void Click(int id);
    void DoubleClickTile(int slot);
    void Close();  // Exit: WM_DESTROY, then the dialog goes away

    CMouseStatic::Fields Tile(int slot) const { return dialog->m_tiles[slot].Snapshot(); }
    int32_t RunState(int slot) const;
    bool Present(int slot) const;
    std::u16string Text(int id) const { return window.GetItemText(id); }
    // Settings, Start All, Exit, Refresh enabled?
    std::string Buttons() const;

    TempDir temp;
    FakeSleeper sleeper;
    device::sim::SimHidSystem sim;
    RecordingWindow window;
    std::unique_ptr<CVQ18R406_MP_TOOLDlg> dialog;
};

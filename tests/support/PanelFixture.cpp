/*
 * Runs the main dialog on the simulated HID system with its own config.ini in the temp folder.
 * Open attaches it and sends WM_INITDIALOG, then Settle plays the UI thread by feeding posted
 * messages back into WindowProc. Clicks and Close inject their messages directly.
 */
#include "support/PanelFixture.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "burn/SlotState.h"
#include "firmware/ConfigFile.h"
#include "platform/dialog/WindowMessages.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/text/Text.h"
#include "res/DialogTemplates.h"

using namespace dialog;

PanelFixture::PanelFixture() : window(MainDialogTemplate) {
    setenv("LC_ALL", "C", 1);  // English, whatever the machine's locale
    SetConfigFilePathOverride(temp / "config.ini");
    InitSlotState();
    dialog = std::make_unique<CVQ18R406_MP_TOOLDlg>(sim);
}

PanelFixture::~PanelFixture() {
    // The dialog goes first, while the path override still points at the temporary config.ini.
    dialog.reset();
    SetConfigFilePathOverride({});
}

void PanelFixture::WriteConfig(const std::string& contents) {
    std::ofstream(temp / "config.ini", std::ios::binary) << contents;
}

std::string PanelFixture::ReadConfig() const {
    std::ifstream in(temp / "config.ini", std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::string PanelFixture::StoredSerial() const {
    // Reads the value through the same private-profile code the program uses, with a 64-character
    // buffer. A missing key yields "<absent>".
    return text::ToUtf8(profile::GetPrivateProfileString(u"Device", u"Serial number", u"<absent>",
                                                         64, temp / "config.ini"));
}

void PanelFixture::Open() {
    dialog->OnAttach(&window);
    dialog->WindowProc(WM_INITDIALOG, 0, 0);
}

void PanelFixture::Settle(const std::function<void(uint32_t)>& afterMessage) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(60);
    while (steady_clock::now() < deadline) {
        if (auto posted = window.WaitPosted(milliseconds(20))) {
            dialog->WindowProc(posted->message, posted->wParam, posted->lParam);
            if (afterMessage) afterMessage(posted->message);
            continue;
        }
        bool running = false;
        // While any slot runs, its worker may still post, so the loop keeps polling instead of
        // finishing.
        for (int i = 0; i < SlotCount; ++i) running = running || RunState(i) == Running;
        if (running) continue;
        // With nothing running, it waits for the simulator's pending mouse returns and allows 50
        // ms for any message they cause. Only an empty queue after that ends the settle.
        sim.WaitForReturns();
        if (auto posted = window.WaitPosted(milliseconds(50))) {
            dialog->WindowProc(posted->message, posted->wParam, posted->lParam);
            if (afterMessage) afterMessage(posted->message);
            continue;
        }
        return;
    }
    FAIL() << "the panel did not settle";
}

void PanelFixture::Click(int id) {
    dialog->WindowProc(WM_COMMAND, MakeCommandParam(id, BN_CLICKED), 0);
}

void PanelFixture::DoubleClickTile(int slot) {
    const Rect r = dialog->m_tileRect[slot];
    dialog->WindowProc(WM_LBUTTONDBLCLK, 0,
                       MakePointParam((r.left + r.right) / 2, (r.top + r.bottom) / 2));
}

void PanelFixture::Close() {
    dialog->WindowProc(WM_DESTROY, 0, 0);
    dialog.reset();
}

int32_t PanelFixture::RunState(int slot) const {
    std::lock_guard lock(burnLock);
    return slotRunState[slot].load();
}

bool PanelFixture::Present(int slot) const {
    std::lock_guard lock(burnLock);
    return slotPresent[slot] != 0;
}

std::string PanelFixture::Buttons() const {
    std::string s;
    // The characters are in header order. An id the window lacks reads '0', since IsItemEnabled
    // finds no control.
    for (int id : {1016, 1, 2, 1044}) s += window.IsItemEnabled(id) ? '1' : '0';
    return s;
}

// Starting and stopping slots, and which of the four main buttons the operator may use.
// Everything here runs on the UI thread.
#include <mutex>

#include "app/CVQ18R406_MP_TOOLDlg.h"
#include "burn/SlotState.h"

void CVQ18R406_MP_TOOLDlg::StartSlot(int slot) {
    if (slot < 0 || slot >= SlotCount) return;
    std::lock_guard lock(burnLock);  // the caller may already hold it
    MarkSlotRunning(slot);
    SlotRecord& record = slotRecords[slot];
    CopyPath(record.dataPath, PathView(m_slotDataPath[slot]));
    CopyPath(record.commandPath, PathView(m_slotCommandPath[slot]));
    record.slotIndex = static_cast<int8_t>(slot);
    record.tile = &m_tiles[slot];
    ++record.runNumber;
    SetFourButtons(false, false, false, false);
    record.wakeEvent.Set();
}

void CVQ18R406_MP_TOOLDlg::OnStartAll() {
    for (int i = 0; i < SlotCount; ++i) {
        // The stage is chosen under the lock, as the double-click does: the resume rule reads
        // it there.
        std::lock_guard lock(burnLock);
        if (slotPresent[i] == 0 || slotRunState[i].load() != Ready) continue;
        m_ispMode[i].store(m_checkIsp != 0 ? 1 : 0);
        StartSlot(i);
    }
}

void CVQ18R406_MP_TOOLDlg::OnTileDoubleClick(dialog::Point point) {
    std::lock_guard lock(burnLock);
    for (int i = 0; i < SlotCount; ++i) {
        if (!m_tileRect[i].Contains(point) || slotPresent[i] == 0) continue;
        const int32_t state = slotRunState[i].load();
        if (state == Ready) {
            m_ispMode[i].store(m_checkIsp != 0 ? 1 : 0);
            StartSlot(i);
            return;
        }
        if (state == Running) {
            RequestSlotStop(i);
            // A stopped erase stage waits for nothing: left armed until its worker winds
            // down, the next mouse plugged in would resume it as a burn nobody asked for.
            if (m_ispMode[i].load() == 1) {
                m_burnActive[i].store(0);
                m_ispMode[i].store(0);
            }
            return;
        }
    }
}

void CVQ18R406_MP_TOOLDlg::ResumeAfterIspStage() {
    std::lock_guard lock(burnLock);
    for (int i = 0; i < SlotCount; ++i) {
        // Only a slot waiting for the second stage of a two-stage update: any other arrival
        // must never stop a normal burn half-written. Every waiting slot is resumed, since a
        // resume no longer waits for every second arrival; and a waiting slot's stage still
        // running is left to end by itself (binding its returned mouse made it Ready, which
        // ends it), rather than being stopped by whatever device happens to arrive.
        if (m_burnActive[i].load() != 1 || slotPresent[i] == 0 || m_ispMode[i].load() != 1)
            continue;
        if (slotRunState[i].load() != Ready) continue;
        m_ispMode[i].fetch_sub(1);
        StartSlot(i);
    }
}

void CVQ18R406_MP_TOOLDlg::UpdateControlButtons() {
    bool anyRunning = false;
    bool anyReady = false;
    {
        std::lock_guard lock(burnLock);
        for (int i = 0; i < SlotCount; ++i) {
            anyRunning = anyRunning || slotRunState[i].load() == Running;
            anyReady = anyReady || slotRunState[i].load() == Ready;
        }
    }
    if (anyRunning) {
        SetFourButtons(false, false, false, false);
    } else {
        SetFourButtons(true, anyReady, true, true);
    }
}

// A worker posts 2025 or 2026 from what it saw when it ended; by the time the message is
// handled another slot may have started, and Exit must not come back on under a running
// burn. So both read the slots as they are now.
intptr_t CVQ18R406_MP_TOOLDlg::OnAllSlotsIdle() {
    UpdateControlButtons();
    return 1;
}

intptr_t CVQ18R406_MP_TOOLDlg::OnSomeSlotsReady() {
    UpdateControlButtons();
    return 1;
}

void CVQ18R406_MP_TOOLDlg::SetFourButtons(bool settings, bool startAll, bool exit, bool refresh) {
    if (m_window == nullptr) return;
    m_window->EnableItem(IDC_SETTINGS, settings);
    m_window->EnableItem(IDC_START_ALL, startAll);
    m_window->EnableItem(IDC_EXIT, exit);
    m_window->EnableItem(IDC_REFRESH, refresh);
}

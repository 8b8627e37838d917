#include "burn/SlotControl.h"

#include <mutex>

#include "burn/SlotState.h"

void StartSlot(ISlotHost& host, int slot) {
    if (slot < 0 || slot >= SlotCount) return;
    std::lock_guard lock(burnLock);  // the caller may already hold it
    MarkSlotRunning(slot);
    const SlotView view = host.Slot(slot);
    SlotRecord& record = slotRecords[slot];
    CopyPath(record.dataPath, view.dataPath ? std::u16string_view(view.dataPath) : u"");
    CopyPath(record.commandPath, view.commandPath ? std::u16string_view(view.commandPath) : u"");
    record.slotIndex = static_cast<int8_t>(slot);
    record.tile = view.tile;
    record.settings = host.Settings();
    ++record.runNumber;
    host.SlotStarted(slot);
    record.wakeEvent.Set();
}

void StartAllSlots(ISlotHost& host) {
    for (int i = 0; i < SlotCount; ++i) {
        // The stage is chosen under the lock, as the double-click does: the resume rule reads
        // it there.
        std::lock_guard lock(burnLock);
        if (slotPresent[i] == 0 || slotRunState[i].load() != Ready) continue;
        host.Slot(i).ispMode->store(host.Settings().checkIsp != 0 ? 1 : 0);
        StartSlot(host, i);
    }
}

void StartOrStopSlot(ISlotHost& host, int slot) {
    if (slot < 0 || slot >= SlotCount) return;
    std::lock_guard lock(burnLock);
    if (slotPresent[slot] == 0) return;
    const SlotView view = host.Slot(slot);
    const int32_t state = slotRunState[slot].load();
    if (state == Ready) {
        view.ispMode->store(host.Settings().checkIsp != 0 ? 1 : 0);
        StartSlot(host, slot);
        return;
    }
    if (state == Running) {
        RequestSlotStop(slot);
        // Departure: a stopped erase stage is disarmed. It waits for nothing: left armed until its worker winds down,
        // the next mouse plugged in would resume it as a burn nobody asked for.
        if (view.ispMode->load() == 1) {
            view.burnActive->store(0);
            view.ispMode->store(0);
        }
    }
}

void ResumeAfterIspStage(ISlotHost& host) {
    std::lock_guard lock(burnLock);
    for (int i = 0; i < SlotCount; ++i) {
        // Departure: every waiting slot is resumed and none is stopped. Only a slot waiting
        // for the second stage of a two-stage update: any other arrival must never stop a
        // normal burn half-written. Resuming one slot per arrival could leave another waiting
        // for good; and a waiting slot's stage still running is left to end by itself
        // (binding its returned mouse made it Ready, which ends it), rather than being
        // stopped by whatever device happens to arrive.
        const SlotView view = host.Slot(i);
        if (view.burnActive->load() != 1 || slotPresent[i] == 0 || view.ispMode->load() != 1)
            continue;
        if (slotRunState[i].load() != Ready) continue;
        view.ispMode->fetch_sub(1);
        StartSlot(host, i);
    }
}

SlotActivity ReadSlotActivity() {
    SlotActivity activity;
    std::lock_guard lock(burnLock);
    for (int i = 0; i < SlotCount; ++i) {
        activity.anyRunning = activity.anyRunning || slotRunState[i].load() == Running;
        activity.anyReady = activity.anyReady || slotRunState[i].load() == Ready;
    }
    return activity;
}

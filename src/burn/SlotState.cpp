/*
 * Defines the slot table, counters and burnLock that the UI thread and the slot workers share,
 * plus the transitions on it. Stop and finish change a slot only while it is Running, so a worker
 * ending a stopped run finds the slot Ready and leaves it startable.
 */
#include "burn/SlotState.h"

#include <algorithm>

std::recursive_mutex burnLock;
SlotRecord slotRecords[SlotCount];
std::atomic<int32_t> slotRunState[SlotCount];
uint8_t slotPresent[SlotCount];
int32_t slotSerial[SlotCount];
int32_t successCount;
int32_t failCount;

void InitSlotState() {
    std::lock_guard lock(burnLock);
    for (int i = 0; i < SlotCount; ++i) {
        slotPresent[i] = 0;
        slotRunState[i].store(Unavailable);
        slotSerial[i] = 0;
        slotRecords[i].dataPath[0] = u'\0';
        slotRecords[i].commandPath[0] = u'\0';
        // With -1 a woken worker skips the job, since SlotWorkerProc ignores any index outside the
        // slot range.
        slotRecords[i].slotIndex = -1;
        slotRecords[i].tile = nullptr;
    }
    successCount = 0;
    failCount = 0;
}

void BindSlotDevice(int slot) {
    slotRunState[slot].store(Ready);
    slotPresent[slot] = 1;
}

void RemoveSlotDevice(int slot) {
    slotPresent[slot] = 0;
    slotRunState[slot].store(Unavailable);
}

void MarkSlotRunning(int slot) { slotRunState[slot].store(Running); }

void RequestSlotStop(int slot) {
    int32_t expected = Running;
    slotRunState[slot].compare_exchange_strong(expected, Ready);
}

void FinishSlotRun(int slot) {
    int32_t expected = Running;
    slotRunState[slot].compare_exchange_strong(expected, Unavailable);
}

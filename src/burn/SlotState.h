// The state the UI thread and the sixteen slot workers share, and the one lock guarding it.
// Every test or change of slotRunState, slotPresent, slotSerial, successCount, failCount and
// every fill of a SlotRecord happens with burnLock held. The lock is recursive because the
// double-click and resume handlers start a slot while they already hold it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "burn/SlotHost.h"
#include "burn/SlotTile.h"
#include "device/DeviceTables.h"
#include "platform/sync/AutoResetEvent.h"

enum SlotRunStateValue : int32_t {
    Unavailable = -1,
    Ready = 0,
    Running = 1,
};

struct SlotRecord {
    char16_t dataPath[PathChars] = {};
    char16_t commandPath[PathChars] = {};
    int8_t slotIndex = -1;
    ISlotTile* tile = nullptr;
    SlotSettings settings;  // taken when the slot was started
    threads::AutoResetEvent wakeEvent;
    // Raised by every start. A run whose number is no longer the slot's was superseded: the
    // slot was stopped and started again before this run had wound down.
    uint32_t runNumber = 0;
};

extern std::recursive_mutex burnLock;
extern SlotRecord slotRecords[SlotCount];
extern std::atomic<int32_t> slotRunState[SlotCount];
extern uint8_t slotPresent[SlotCount];
extern int32_t slotSerial[SlotCount];
extern int32_t successCount;
extern int32_t failCount;

// Process start: nothing present, every slot Unavailable, counters 0, records cleared.
void InitSlotState();

// The named transitions; the caller holds burnLock.
void BindSlotDevice(int slot);      // Ready, present
void RemoveSlotDevice(int slot);    // not present, Unavailable
void MarkSlotRunning(int slot);     // Running
void RequestSlotStop(int slot);     // Running -> Ready (atomic decrement); other states unchanged
void FinishSlotRun(int slot);       // Running -> Unavailable (two atomic decrements); Ready stays

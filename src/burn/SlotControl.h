// Starting and stopping slots. Everything here runs on the UI thread and works on the slot
// table and the host it is handed; the main dialog's StartSlot, OnStartAll, OnTileDoubleClick,
// ResumeAfterIspStage and UpdateControlButtons call it.
#pragma once

#include "burn/SlotHost.h"

// Fills the slot's record from what the host holds for it (paths, tile, the settings as they
// are now), sets it Running, tells the host and wakes the worker. The caller may hold burnLock.
void StartSlot(ISlotHost& host, int slot);

// Start All: every present Ready slot, at the stage the two-stage switch chooses.
void StartAllSlots(ISlotHost& host);

// A double-click on a present slot's tile: a Ready slot starts, a Running one is asked to stop.
void StartOrStopSlot(ISlotHost& host, int slot);

// A device arrived: the slots waiting for the second stage of a two-stage update whose mouse
// is bound again start it.
void ResumeAfterIspStage(ISlotHost& host);

struct SlotActivity {
    bool anyRunning = false;
    bool anyReady = false;
};
SlotActivity ReadSlotActivity();

// Serial numbers: slot i starts at base + i and moves on by the number of attached devices
// after every job, skipping the reserved values the devices' firmware treats specially.
#pragma once

#include <cstdint>

bool IsReservedSerial(int32_t value);

// slotSerial[i] = base + i. Caller holds burnLock (or no worker runs yet).
void InitSlotSerials(int32_t base);

// After a job of slot `slot` (whatever its result); caller holds burnLock. Returns true when
// slot 0's number changed.
bool AdvanceSlotSerial(int slot, int32_t deviceCount);

// A job of `slot` took `serial` (it may reach the mouse's information block). Caller holds
// burnLock.
void NoteTakenSerial(int slot, int32_t serial);

// The "Serial number" to store: the one the next start begins slot 0 with. Slot 0's own
// number, raised past the newest number every slot has taken, so that no slot of the next
// start (slot i begins at base + i) hands out a number already on a mouse: a slot that burns
// more often than slot 0 (a failed mouse re-burned there, slot 0 left empty) would otherwise
// meet its own numbers again. With no job run it is slot 0's number, as read at start.
// Caller holds burnLock.
int32_t NextSerialBase();

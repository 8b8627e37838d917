// Serial numbers: slot i starts at base + i and moves on by the number of attached devices
// after every job, skipping the reserved values the devices' firmware treats specially.
//
// Departure: numbers taken in the current cycle are never handed out again, across restarts
// and changes of mouse count. The station's rule, which every number a job takes obeys:
//   within one 16-bit cycle no two mice burned on this station receive the same 16 bits, and
//   no mouse receives 0x0000, 0x1234, 0xAA55 or 0xFFFF in its 16 bits.
// It holds across slots, mouse-count changes, failed and re-burned mice, stops, restarts of
// the program and a kill at any moment. The slots' own numbering is kept wherever it gives a
// fresh number; where it would give one already taken in the cycle (or one below the number
// this start began with, which earlier starts may have given), the job takes the next fresh
// number above everything taken. The cycle ends when the numbering wraps to 1; numbers taken
// before it no longer count.
//
// With auto-increase off the numbers are the operator's fixed choice: repeats are intended,
// nothing is marked taken and the stored number does not move.
//
// Everything here is called with burnLock held (or before any worker runs).
#pragma once

#include <cstdint>

#include "device/DeviceIds.h"  // IsReservedSerial

// slotSerial[i] = base + i, a reserved value (and every later slot) renumbered as an advance
// would; the cycle begins at slot 0's number with nothing taken.
void InitSlotSerials(int32_t base);

// After a job of slot `slot` (whatever its result). Returns true when slot 0's number changed.
bool AdvanceSlotSerial(int slot, int32_t deviceCount);

// The number a job of `slot` burns. With `increase` on: slotSerial[slot] when it is fresh,
// else the next fresh number (which the slot then holds); either way marked taken, before
// anything reaches the mouse. With it off: slotSerial[slot] as it stands.
int32_t TakeSlotSerial(int slot, bool increase);

// A job of `slot` was given `serial` by someone else (the production record): marked taken
// too, and the slot's numbering goes on from it.
void NoteTakenSerial(int slot, int32_t serial);

// Whether any job took a number with auto-increase on since InitSlotSerials.
bool AnySerialTaken();

// The "Serial number" to store: the one the next start begins slot 0 with. Slot 0's own
// number while it is fresh and above everything taken; otherwise the next fresh number above
// everything taken, so that no slot of the next start (slot i begins at base + i) hands out a
// number of this cycle again.
int32_t NextSerialBase();

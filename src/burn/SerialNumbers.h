// Serial numbers: slot i starts at base + i and moves on by the number of attached devices
// after every job, skipping the reserved values the devices' firmware treats specially.
#pragma once

#include <cstdint>

bool IsReservedSerial(int32_t value);

// slotSerial[i] = base + i. Caller holds burnLock (or no worker runs yet).
void InitSlotSerials(int32_t base);

// After a job of slot `slot` (whatever its result); caller holds burnLock. Returns true when
// slot 0's number changed, so the caller can persist it.
bool AdvanceSlotSerial(int slot, int32_t deviceCount);

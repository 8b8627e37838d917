#include "burn/SerialNumbers.h"

#include "burn/SlotState.h"

bool IsReservedSerial(int32_t value) {
    // The whole 32-bit value is compared: 0x1FFFF is an ordinary number.
    return value == 0x0000 || value == 0x1234 || value == 0xAA55 || value == 0xFFFF;
}

namespace {
// Per slot: the number its latest job took, if any job ran since start-up.
int32_t takenSerial[SlotCount];
bool taken[SlotCount];

// Where the renumbering after a reserved value starts.
int32_t FirstAfterReserved(int32_t value) {
    switch (value) {
        case 0x0000:
        case 0xFFFF: return 1;
        case 0x1234: return 0x1235;
        case 0xAA55: return 0xAA56;
        default: return value;
    }
}
}  // namespace

void NoteTakenSerial(int slot, int32_t serial) {
    if (slot < 0 || slot >= SlotCount) return;
    takenSerial[slot] = serial;
    taken[slot] = true;
}

int32_t NextSerialBase() {
    int32_t base = slotSerial[0];
    bool raised = false;
    for (int i = 0; i < SlotCount; ++i) {
        if (taken[i] && takenSerial[i] >= base) {
            base = static_cast<int32_t>(static_cast<uint32_t>(takenSerial[i]) + 1u);
            raised = true;
        }
    }
    // A raised base must not be a number the devices reserve.
    return raised ? FirstAfterReserved(base) : base;
}

void InitSlotSerials(int32_t base) {
    for (int i = 0; i < SlotCount; ++i) taken[i] = false;
    for (int i = 0; i < SlotCount; ++i) {
        // Unsigned arithmetic: a stored base near INT32_MAX wraps instead of overflowing.
        slotSerial[i] = static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(i));
    }
}

bool AdvanceSlotSerial(int slot, int32_t deviceCount) {
    if (slot < 0 || slot >= SlotCount) return false;
    const int32_t before0 = slotSerial[0];
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(slotSerial[slot]) +
                                               static_cast<uint32_t>(deviceCount));
    slotSerial[slot] = value;

    if (!IsReservedSerial(value)) return slotSerial[0] != before0;
    const int32_t first = FirstAfterReserved(value);
    // Later slots are renumbered consecutively (step 1, not deviceCount) from the new value.
    for (int i = slot; i < SlotCount; ++i) slotSerial[i] = first + (i - slot);
    return slotSerial[0] != before0;
}

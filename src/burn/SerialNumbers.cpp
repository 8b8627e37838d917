#include "burn/SerialNumbers.h"

#include "burn/SlotState.h"

bool IsReservedSerial(int32_t value) {
    // The whole 32-bit value is compared: 0x1FFFF is an ordinary number.
    return value == 0x0000 || value == 0x1234 || value == 0xAA55 || value == 0xFFFF;
}

void InitSlotSerials(int32_t base) {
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

    int32_t first = value;
    switch (value) {
        case 0x0000:
        case 0xFFFF: first = 1; break;
        case 0x1234: first = 0x1235; break;
        case 0xAA55: first = 0xAA56; break;
        default: return slotSerial[0] != before0;
    }
    // Later slots are renumbered consecutively (step 1, not deviceCount) from the new value.
    for (int i = slot; i < SlotCount; ++i) slotSerial[i] = first + (i - slot);
    return slotSerial[0] != before0;
}

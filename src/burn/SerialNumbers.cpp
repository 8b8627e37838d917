#include "burn/SerialNumbers.h"

#include <bitset>

#include "burn/SlotState.h"

namespace {

constexpr uint32_t NumberSpace = 0x10000;
constexpr uint32_t LastNumber = 0xFFFE;  // the highest number that is not reserved

uint32_t Low16(int32_t value) {
    return static_cast<uint32_t>(value) & 0xFFFFu;
}

bool IsReserved16(uint32_t number) {
    return number == 0x0000 || number == 0x1234 || number == 0xAA55 || number == 0xFFFF;
}

// Where the renumbering after a reserved value starts.
uint32_t FirstAfterReserved(uint32_t number) {
    switch (number) {
        case 0x0000:
        case 0xFFFF:
            return 1;
        case 0x1234:
            return 0x1235;
        case 0xAA55:
            return 0xAA56;
        default:
            return number;
    }
}

// The numbers of the running cycle. What earlier starts gave is known only through the base
// they stored: everything below `floor` may be on a mouse already.
struct Cycle {
    std::bitset<NumberSpace> taken;
    uint32_t floor = 1;
    // Highest number taken in the cycle; floor - 1 while none is.
    uint32_t high = 0;
    // After a wrap during this run, slots may still hold numbers of the cycle before, at or
    // above where that cycle began here. Those are not offered again in this cycle; the
    // slot takes the next fresh number instead. NumberSpace: no such numbers.
    uint32_t staleFrom = NumberSpace;
    bool anyTaken = false;
};

Cycle cycle;

bool IsFresh(uint32_t number) {
    if (IsReserved16(number) || number < cycle.floor || cycle.taken[number]) return false;
    return number <= cycle.high || number < cycle.staleFrom;
}

// The lowest fresh number above everything taken; 0 when the cycle has none left.
uint32_t NextFreshAboveHigh() {
    for (uint32_t number = cycle.high + 1; number <= LastNumber; ++number) {
        if (!IsReserved16(number) && !cycle.taken[number]) return number;
    }
    return 0;
}

void MarkTaken(uint32_t number) {
    cycle.taken[number] = true;
    if (number > cycle.high) cycle.high = number;
    cycle.anyTaken = true;
}

// The numbering has wrapped: a new cycle begins at 1.
void BeginNewCycle() {
    cycle.staleFrom = cycle.floor;
    cycle.taken.reset();
    cycle.floor = 1;
    cycle.high = 0;
}

// After a reserved value: slot s and every later slot, consecutively.
void RenumberFrom(int slot, uint32_t reserved) {
    const uint32_t first = FirstAfterReserved(reserved);
    for (int i = slot; i < SlotCount; ++i)
        slotSerial[i] = static_cast<int32_t>(first + static_cast<uint32_t>(i - slot));
}

}  // namespace

void InitSlotSerials(int32_t base) {
    for (int i = 0; i < SlotCount; ++i) {
        // Unsigned arithmetic: a stored base near INT32_MAX wraps instead of overflowing.
        slotSerial[i] =
            static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(i));
    }
    for (int i = 0; i < SlotCount; ++i) {
        if (IsReservedSerial(slotSerial[i])) {
            RenumberFrom(i, Low16(slotSerial[i]));
            break;  // the renumbered run of slots holds no reserved value
        }
    }
    cycle = Cycle{};
    cycle.floor = Low16(slotSerial[0]);
    cycle.high = cycle.floor - 1;
}

bool AdvanceSlotSerial(int slot, int32_t deviceCount) {
    if (slot < 0 || slot >= SlotCount) return false;
    const int32_t before0 = slotSerial[0];
    const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(slotSerial[slot]) +
                                               static_cast<uint32_t>(deviceCount));
    slotSerial[slot] = value;
    // Later slots are renumbered consecutively (step 1, not deviceCount) from the new value.
    if (IsReservedSerial(value)) RenumberFrom(slot, Low16(value));
    return slotSerial[0] != before0;
}

int32_t TakeSlotSerial(int slot, bool increase) {
    if (slot < 0 || slot >= SlotCount) return 0;
    if (!increase) return slotSerial[slot];
    if (IsFresh(Low16(slotSerial[slot]))) {
        MarkTaken(Low16(slotSerial[slot]));
        return slotSerial[slot];
    }
    uint32_t number = NextFreshAboveHigh();
    if (number == 0) {
        BeginNewCycle();
        number = 1;
    }
    MarkTaken(number);
    slotSerial[slot] = static_cast<int32_t>(number);
    return slotSerial[slot];
}

void NoteTakenSerial(int slot, int32_t serial) {
    if (slot < 0 || slot >= SlotCount || IsReservedSerial(serial)) return;
    MarkTaken(Low16(serial));
    slotSerial[slot] = serial;
}

bool AnySerialTaken() {
    return cycle.anyTaken;
}

int32_t NextSerialBase() {
    const uint32_t slot0 = Low16(slotSerial[0]);
    if (IsFresh(slot0) && slot0 > cycle.high) return slotSerial[0];
    const uint32_t number = NextFreshAboveHigh();
    // Nothing fresh is left above: the next start begins the new cycle.
    return number == 0 ? 1 : static_cast<int32_t>(number);
}

// A slot table for discovery's own tests: sixteen flags and what the query read.
#pragma once

#include <cstdint>
#include <mutex>

#include "device/DeviceTables.h"
#include "device/Discovery.h"

// Keeps slot binding in plain arrays for discovery tests: BindLowestFreeSlot sets the first clear
// flag in bound and returns its index, or -1 when all sixteen are set, and BindSlot refuses a slot
// already bound. SlotBound stores the query's limited flag and burns left, and SlotUnbound clears
// only bound. LockSlots locks a recursive mutex, so one thread may take it again.
class PlainBinder : public device::ISlotBinder {
public:
    std::unique_lock<std::recursive_mutex> LockSlots() override {
        return std::unique_lock(m_lock);
    }
    int BindLowestFreeSlot() override {
        for (int i = 0; i < SlotCount; ++i) {
            if (!bound[i]) {
                bound[i] = true;
                return i;
            }
        }
        return -1;
    }
    bool BindSlot(int slot) override {
        if (bound[slot]) return false;
        bound[slot] = true;
        return true;
    }
    void SlotBound(int slot, bool isLimited, uint8_t burnsLeft) override {
        limited[slot] = isLimited;
        left[slot] = burnsLeft;
    }
    void SlotUnbound(int slot) override {
        bound[slot] = false;
    }

    bool bound[SlotCount] = {};
    bool limited[SlotCount] = {};
    uint8_t left[SlotCount] = {};

private:
    std::recursive_mutex m_lock;
};

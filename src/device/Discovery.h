// Finding the mice, pairing each one's data and command interfaces, binding them to slots,
// the remaining-burns query, and unbinding the slots whose mouse has gone. Runs on the UI
// thread, on the tables and the slot binder it is handed; the main dialog's EnumerateDevices,
// BindFoundDevices and UnbindMissingDevices call it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "device/DeviceTables.h"
#include "device/Hid.h"

namespace device {

// The slot table as discovery sees it. The lock is the one every change of a slot's state is
// made under; it is held across a slot's binding and its remaining-burns query, so no worker
// starts a slot half-bound.
class ISlotBinder {
public:
    virtual std::unique_lock<std::recursive_mutex> LockSlots() = 0;
    // Lock held: binds the lowest slot without a device (Ready, present) and returns it; -1
    // when all sixteen are bound.
    virtual int BindLowestFreeSlot() = 0;
    // Lock held: binds this slot (Ready, present) when it has no device; false when it has.
    virtual bool BindSlot(int slot) = 0;
    // Lock held: the slot's mouse was bound and its remaining burns read (left counts only
    // when limited).
    virtual void SlotBound(int slot, bool limited, uint8_t left) = 0;
    // Lock held: the slot's mouse is gone; the slot is free again.
    virtual void SlotUnbound(int slot) = 0;

protected:
    ~ISlotBinder() = default;
};

// Lists the HID interfaces, asks mice in their product firmware to restart into the boot
// loader, pairs the boot loaders' interfaces and fills the found tables (bound mice first).
// Returns how many mice were found. With a fixture map (m_fixturePort) only the mice on its
// sockets are asked or found; the others are listed in m_unmappedFound and nothing is sent
// to them.
int32_t EnumerateDevices(IHidSystem& hid, DeviceTables& tables);

// Binds every found mouse not yet bound to the lowest free slot, or with a fixture map to its
// socket's slot, and reads its remaining burns.
void BindFoundDevices(IHidSystem& hid, DeviceTables& tables, ISlotBinder& binder);

// Unbinds every slot whose device is no longer among the found ones (by path and attachment):
// pulled, or gone and back under the same node names.
void UnbindMissingDevices(DeviceTables& tables, ISlotBinder& binder);

// The slots of the fixture map whose port the station does not have now: its hub is gone or
// was plugged in elsewhere, and those sockets would bind nothing.
std::vector<int> SlotsWithVanishedPorts(IHidSystem& hid, const DeviceTables& tables);

// The remaining-burns query: limited when the boot loader keeps a burn counter, left the burns
// it still accepts. false when the device could not be asked.
bool QueryBurnsLeft(IHidSystem& hid, std::u16string_view dataPath, bool& limited, uint8_t& left);

}  // namespace device

// A station's fixture: which USB port each slot's socket is wired to. With a map, a mouse is
// bound to the slot of the port it sits on and a mouse on any other port is left alone; an
// empty map keeps the lowest-free-slot binding.
#pragma once

#include <string>
#include <string_view>

#include "device/DeviceTables.h"

namespace device {

// A USB port as the kernel names the device plugged into it: bus, '-', then the port numbers
// from the root hub down, joined by '.': "1-2", "3-1.4.2". Numbers are decimal without a
// leading zero, at most seven levels deep (what USB allows behind a root hub).
bool IsUsbPortPath(std::string_view port);

// The hub a port belongs to and the port's number on it: "1-2.3" -> ("1-2", 3), "1-2" ->
// ("usb1", 2), as sysfs names them. false for a malformed path.
bool SplitUsbPort(std::string_view port, std::string& hub, int& number);

// The slot whose socket is the port; -1 when none is (or the port is empty).
int FixtureSlotOfPort(const std::string (&sockets)[SlotCount], std::string_view port);
bool FixtureActive(const std::string (&sockets)[SlotCount]);

struct FixtureMap {
    // Socket of slot i; empty: no socket (a slot a map leaves out is never bound).
    std::string m_slotPort[SlotCount];

    bool Active() const;
    // -1 when the port is no socket of the fixture (or empty).
    int SlotOfPort(std::string_view port) const;
    int SocketCount() const;
};

}  // namespace device

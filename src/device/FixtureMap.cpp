/*
 * Checks that a port string has the kernel's USB port shape, splits a valid one into its hub and
 * port number, and finds which fixture slot a port is wired to. SplitUsbPort validates with
 * IsUsbPortPath before parsing, so std::stoi only ever sees one to three digits and cannot throw.
 */
#include "device/FixtureMap.h"

namespace device {
namespace {

// Digits without a leading zero, 1 to 3 of them (hubs have at most 255 ports, buses fewer).
bool IsNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return false;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

bool IsUsbPortPath(std::string_view port) {
    const size_t dash = port.find('-');
    if (dash == std::string_view::npos || !IsNumber(port.substr(0, dash))) return false;
    std::string_view rest = port.substr(dash + 1);
    int levels = 0;
    for (;;) {
        const size_t dot = rest.find('.');
        // substr(0, npos) takes the whole rest, so the last segment is checked too; "3-1.4.2"
        // counts the levels 1, 4 and 2, while an eighth level returns false.
        if (!IsNumber(rest.substr(0, dot)) || ++levels > 7) return false;
        if (dot == std::string_view::npos) return true;
        rest = rest.substr(dot + 1);
    }
}

bool SplitUsbPort(std::string_view port, std::string& hub, int& number) {
    if (!IsUsbPortPath(port)) return false;
    // The last separator decides: "1-2.3" ends at '.', giving hub "1-2" and number 3; "1-2" ends
    // at '-', giving hub "usb1" and number 2.
    const size_t last = port.find_last_of("-.");
    number = std::stoi(std::string(port.substr(last + 1)));
    if (port[last] == '-') {
        hub = "usb" + std::string(port.substr(0, last));
    } else {
        hub = std::string(port.substr(0, last));
    }
    return true;
}

int FixtureSlotOfPort(const std::string (&sockets)[SlotCount], std::string_view port) {
    // Slots without a socket hold empty strings, so an empty port must never match them.
    if (port.empty()) return -1;
    for (int i = 0; i < SlotCount; ++i) {
        if (sockets[i] == port) return i;
    }
    return -1;
}

bool FixtureActive(const std::string (&sockets)[SlotCount]) {
    for (const std::string& port : sockets) {
        if (!port.empty()) return true;
    }
    return false;
}

bool FixtureMap::Active() const {
    return FixtureActive(m_slotPort);
}

int FixtureMap::SlotOfPort(std::string_view port) const {
    return FixtureSlotOfPort(m_slotPort, port);
}

int FixtureMap::SocketCount() const {
    int count = 0;
    // Only the slots given a socket count: a map with ports for slots 0 and 9 gives 2.
    for (const std::string& port : m_slotPort) count += port.empty() ? 0 : 1;
    return count;
}

}  // namespace device

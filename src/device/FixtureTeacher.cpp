/*
 * Teaches a fixture map by watching the new port a mouse turns up on between two looks.
 * ListMousePorts gives each look, with one entry per mouse. Begin records the mice already
 * attached so they are never taught. Each Observe then compares its listing with the previous one
 * by instance key and gives a single new port to the lowest untaught socket, returning events for
 * every other outcome.
 */
#include "device/FixtureTeacher.h"

#include <algorithm>

#include "device/DeviceIds.h"

namespace device {

std::vector<MousePort> ListMousePorts(IHidSystem& hid, uint16_t appVendorId,
                                      uint16_t appProductId) {
    std::vector<MousePort> mice;
    for (const HidInterfaceInfo& info : hid.ListInterfaces()) {
        // From the listing alone, as discovery does: no node is opened while teaching.
        if (!info.identityKnown || info.caps.UsagePage != VendorUsagePage) continue;
        const HidAttributes& attributes = info.attributes;
        const bool loader =
            attributes.VendorID == IspVendorId && attributes.ProductID == IspProductId;
        const bool product =
            attributes.VendorID == appVendorId && attributes.ProductID == appProductId;
        if (!loader && !product) continue;
        // One mouse lists several interfaces under one instance key; only its first becomes an
        // entry.
        const bool listed = std::any_of(mice.begin(), mice.end(), [&](const MousePort& mouse) {
            return mouse.instanceKey == info.instanceKey;
        });
        if (!listed) mice.push_back({info.portPath, info.instanceKey});
    }
    return mice;
}

void FixtureTeacher::Begin(int sockets, const std::vector<MousePort>& present) {
    // A socket count of 20 becomes 16 and 0 becomes 1; the map starts empty.
    m_sockets = std::clamp(sockets, 1, SlotCount);
    m_map = FixtureMap{};
    m_present.clear();
    for (const MousePort& mouse : present) m_present.insert(mouse.instanceKey);
}

std::vector<FixtureTeacher::Event> FixtureTeacher::Observe(const std::vector<MousePort>& present) {
    std::vector<Event> events;
    std::vector<std::string> newPorts;
    std::set<std::string> now;
    for (const MousePort& mouse : present) {
        now.insert(mouse.instanceKey);
        // Only a mouse absent from the previous look is new; one left plugged in is seen once.
        if (m_present.count(mouse.instanceKey) != 0) continue;
        if (mouse.portPath.empty()) {
            events.push_back({Event::NoPort, -1, {}});
            continue;
        }
        const int socket = m_map.SlotOfPort(mouse.portPath);
        if (socket >= 0) {
            events.push_back({Event::AlreadyTaught, socket, mouse.portPath});
        } else if (std::find(newPorts.begin(), newPorts.end(), mouse.portPath) == newPorts.end()) {
            newPorts.push_back(mouse.portPath);
        }
    }
    // The whole set is replaced, so a mouse pulled and plugged back in counts as new on the look
    // after.
    m_present = std::move(now);

    // Two mice that turn up in one look could have been plugged in either order: guessing
    // would swap two sockets without anyone noticing, so neither is taken.
    if (newPorts.size() > 1) {
        for (const std::string& port : newPorts) events.push_back({Event::Together, -1, port});
    } else if (newPorts.size() == 1 && NextSocket() >= 0) {
        const int socket = NextSocket();
        m_map.m_slotPort[socket] = newPorts.front();
        events.push_back({Event::Taught, socket, newPorts.front()});
    }
    return events;
}

void FixtureTeacher::Forget(int socket) {
    // Out-of-range sockets are ignored; a cleared socket is the first NextSocket offers again if
    // it is the lowest.
    if (socket >= 0 && socket < m_sockets) m_map.m_slotPort[socket].clear();
}

int FixtureTeacher::TaughtCount() const {
    int count = 0;
    for (int i = 0; i < m_sockets; ++i) count += m_map.m_slotPort[i].empty() ? 0 : 1;
    return count;
}

// Sockets fill in order: the lowest one below m_sockets without a port, or -1.
int FixtureTeacher::NextSocket() const {
    for (int i = 0; i < m_sockets; ++i) {
        if (m_map.m_slotPort[i].empty()) return i;
    }
    return -1;
}

}  // namespace device

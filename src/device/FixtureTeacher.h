// Teaching a fixture's map: the operator plugs a mouse into socket 1, then 2, ... and each
// new port seen is the next socket's. Works from listings alone: nothing is ever sent to a
// mouse while teaching.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "device/FixtureMap.h"
#include "device/Hid.h"

namespace device {

struct MousePort {
    std::string portPath;  // empty: a device without a USB port
    std::string instanceKey;
};

// One entry per mouse attached now, in its boot loader or its product firmware, from the
// listing alone (no interface is opened).
std::vector<MousePort> ListMousePorts(IHidSystem& hid, uint16_t appVendorId,
                                      uint16_t appProductId);

class FixtureTeacher {
public:
    struct Event {
        enum Kind {
            Taught,         // port is now socket's
            AlreadyTaught,  // port is socket's already: replugging it teaches nothing
            NoPort,         // a mouse without a USB port cannot be a socket
            Together,       // several new ports in one look: which is which is unknown
        };
        Kind kind = Taught;
        int socket = -1;
        std::string port;
    };

    // Starts over with sockets sockets (1..16), none taught. The mice present now were not
    // plugged for a socket: they count only once they leave and come back.
    void Begin(int sockets, const std::vector<MousePort>& present);
    // Looks at the mice present now; each mouse that arrived since the last look teaches the
    // next socket, unless its port is taught already.
    std::vector<Event> Observe(const std::vector<MousePort>& present);
    // The socket is taught again; it is the next one unless a lower one is untaught.
    void Forget(int socket);

    int Sockets() const { return m_sockets; }
    int TaughtCount() const;
    bool Complete() const { return TaughtCount() == m_sockets; }
    // The lowest socket not taught; -1 when all are.
    int NextSocket() const;
    const std::string& Port(int socket) const { return m_map.m_slotPort[socket]; }
    // The sockets taught; the others empty.
    const FixtureMap& Map() const { return m_map; }

private:
    int m_sockets = 0;
    FixtureMap m_map;
    std::set<std::string> m_present;  // instance keys of the last look
};

}  // namespace device

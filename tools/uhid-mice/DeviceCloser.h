// Unplugs uhid devices on threads of their own, so the thread that answers the mice's
// requests never waits for an unplug.
//
// WARNING: destroying a uhid device fails the requests pending on it at once, but then waits
// until every hidraw request in flight on any node has ended (the hidraw layer holds one lock
// over all nodes while a request runs). Unplugging on the answering thread, or the two
// interfaces of a mouse one after the other, leaves a request waiting for an answer nobody
// gives, and every mouse stalls until uhid's 5-second timeout fails it. So every device gets
// a thread of its own, and all of them start together, as the interfaces of a pulled USB
// mouse go together.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "UhidDevice.h"

namespace uhidmice {

class DeviceCloser {
public:
    // How many devices of one Unplug call the kernel still has; 0 once all of them are gone.
    using Pending = std::shared_ptr<const std::atomic<int>>;

    DeviceCloser() = default;
    ~DeviceCloser();  // waits for the unplugs under way
    DeviceCloser(const DeviceCloser&) = delete;
    DeviceCloser& operator=(const DeviceCloser&) = delete;

    Pending Unplug(std::vector<std::unique_ptr<UhidDevice>> devices);

private:
    std::vector<std::thread> m_threads;
};

}  // namespace uhidmice

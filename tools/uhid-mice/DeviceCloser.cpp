/*
 * Each Unplug hands every device to a new thread that destroys it and then counts down a shared
 * counter; the destructor joins every thread ever started.
 */
#include "DeviceCloser.h"

namespace uhidmice {

DeviceCloser::~DeviceCloser() {
    for (std::thread& thread : m_threads) thread.join();
}

DeviceCloser::Pending DeviceCloser::Unplug(std::vector<std::unique_ptr<UhidDevice>> devices) {
    auto pending = std::make_shared<std::atomic<int>>(static_cast<int>(devices.size()));
    for (std::unique_ptr<UhidDevice>& device : devices) {
        m_threads.emplace_back([device = std::move(device), pending]() mutable {
            device.reset();
            pending->fetch_sub(1);
        });
    }
    return pending;
}

}  // namespace uhidmice

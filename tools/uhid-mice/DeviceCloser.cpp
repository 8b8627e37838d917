#include "DeviceCloser.h"

namespace uhidmice {

DeviceCloser::~DeviceCloser() {
    for (std::thread& thread : m_threads) thread.join();
}

void DeviceCloser::Unplug(std::vector<std::unique_ptr<UhidDevice>> devices) {
    for (std::unique_ptr<UhidDevice>& device : devices) {
        m_threads.emplace_back([device = std::move(device)]() mutable { device.reset(); });
    }
}

}  // namespace uhidmice

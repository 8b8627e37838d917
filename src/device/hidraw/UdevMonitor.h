// Hears hidraw nodes come and go, and USB devices leave, and passes each on as one
// device-change event code, on a thread of its own. Listens to udev when a udev daemon runs
// (the node's access rights are then in place by the time the event arrives), otherwise to
// the kernel directly, so a minimal system without udev still gets its notifications.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "device/hidraw/ArrivalSettler.h"
#include "device/hidraw/SysfsHidraw.h"

struct udev;
struct udev_monitor;

namespace device::hidraw {

class UdevMonitor {
public:
    using Sink = std::function<void(uint32_t eventCode)>;

    // nullptr when no hot-plug source can be opened. The sink is called on the monitor's
    // thread, arrivals held back by an ArrivalSettler until the physical device is whole.
    static std::unique_ptr<UdevMonitor> Start(SysfsHidraw sysfs, Sink sink);

    // Stops the thread and waits for it: no sink call happens after the destructor returns.
    ~UdevMonitor();
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

private:
    UdevMonitor(SysfsHidraw sysfs, Sink sink);
    bool Open();
    void Run();
    void ReceivePending();

    SysfsHidraw m_sysfs;
    Sink m_sink;
    ArrivalSettler m_settler;  // owned by the monitor thread once it runs
    ::udev* m_udev = nullptr;
    ::udev_monitor* m_monitor = nullptr;
    int m_wakeFd = -1;
    std::thread m_thread;
};

}  // namespace device::hidraw

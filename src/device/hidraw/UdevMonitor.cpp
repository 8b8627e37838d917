#include "device/hidraw/UdevMonitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "device/DeviceIds.h"
#include "platform/dialog/WindowMessages.h"

namespace device::hidraw {

namespace {

// The boot loader presents its data and its command interface.
constexpr int IspInterfaceCount = 2;

// udevd answers on this socket while it runs; without it the udev source stays silent.
constexpr const char* UdevControlSocket = "/run/udev/control";

}  // namespace

std::unique_ptr<UdevMonitor> UdevMonitor::Start(SysfsHidraw sysfs, Sink sink) {
    std::unique_ptr<UdevMonitor> monitor(new UdevMonitor(std::move(sysfs), std::move(sink)));
    if (!monitor->Open()) return nullptr;
    monitor->m_thread = std::thread([m = monitor.get()] { m->Run(); });
    return monitor;
}

UdevMonitor::UdevMonitor(SysfsHidraw sysfs, Sink sink)
    : m_sysfs(std::move(sysfs)), m_sink(std::move(sink)) {}

UdevMonitor::~UdevMonitor() {
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        // An eventfd write of 1 cannot fail short of overflowing the counter.
        [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_wakeFd >= 0) close(m_wakeFd);
    if (m_monitor) udev_monitor_unref(m_monitor);
    if (m_udev) udev_unref(m_udev);
}

bool UdevMonitor::Open() {
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) return false;
    m_udev = udev_new();
    if (!m_udev) return false;
    const char* source = access(UdevControlSocket, F_OK) == 0 ? "udev" : "kernel";
    m_monitor = udev_monitor_new_from_netlink(m_udev, source);
    if (!m_monitor) return false;
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0) {
        return false;
    }
    // A mouse whose interfaces the tool took from the kernel's HID driver has no hidraw node
    // left: only its USB device tells of its leaving.
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0) {
        return false;
    }
    return udev_monitor_enable_receiving(m_monitor) >= 0;
}

void UdevMonitor::Run() {
    pollfd fds[2] = {{udev_monitor_get_fd(m_monitor), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        int timeoutMs = -1;
        if (const auto deadline = m_settler.NextDeadline()) {
            const auto left = *deadline - ArrivalSettler::Clock::now();
            // Rounded up, so the wake-up never comes a little early and spins.
            timeoutMs =
                left.count() <= 0
                    ? 0
                    : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
        }
        const int ready = poll(fds, 2, timeoutMs);
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0 && (fds[1].revents & POLLIN)) return;
        if (ready > 0 && (fds[0].revents & POLLIN)) ReceivePending();
        if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) return;

        m_settler.OnTime(ArrivalSettler::Clock::now());
        for (uint32_t code : m_settler.TakeEvents()) m_sink(code);
    }
}

void UdevMonitor::ReceivePending() {
    // The monitor socket does not block: drain what is queued.
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(device);
        const char* subsystem = udev_device_get_subsystem(device);
        const char* sysname = udev_device_get_sysname(device);
        if (action && subsystem && sysname && std::strcmp(subsystem, "hidraw") == 0) {
            const std::string name(sysname);
            if (std::strcmp(action, "add") == 0) {
                const auto node = m_sysfs.ReadNode(name);
                const std::string key = node ? node->physicalKey : name;
                const bool isp = node && node->identityKnown && node->vendorId == IspVendorId &&
                                 node->productId == IspProductId;
                m_settler.OnArrival(name, key, isp ? IspInterfaceCount : 0,
                                    ArrivalSettler::Clock::now());
            } else if (std::strcmp(action, "remove") == 0) {
                m_settler.OnRemoval(name);
            }
        } else if (action && subsystem && sysname && std::strcmp(subsystem, "usb") == 0 &&
                   std::strcmp(action, "remove") == 0) {
            m_settler.OnRemoval(std::string("usb:") + sysname);
        }
        udev_device_unref(device);
    }
}

}  // namespace device::hidraw

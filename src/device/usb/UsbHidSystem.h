// The station's HID access: each boot-loader mouse on a USB port the tool may open through
// usbfs is spoken to with libusb-1.0 (UsbConnection); every other device, and every mouse
// usbfs cannot serve, through hidraw (HidrawSystem), which also finds the devices and hears
// their comings and goings. The choice is made per mouse and said once when it is hidraw.
//
// Paths: a mouse spoken to through usbfs lists its interfaces as "<usbfs node>#<interface>",
// e.g. "/dev/bus/usb/001/005#1"; every other interface keeps its hidraw node's path. The
// usbfs paths and instance keys stay the same while the kernel's HID driver is detached (the
// hidraw nodes are then gone): a bound slot does not see its mouse leave when the tool takes
// it over. instanceKey is "<USB device's sysfs path>/devnum-<n>", new at every attachment.
//
// The mouse's interfaces are taken from the kernel's driver at the first Open of either (the
// binding) and given back once a listing finds the USB device gone or the system is
// destroyed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/Hid.h"
#include "device/hidraw/HidrawSystem.h"
#include "device/usb/UsbConnection.h"

namespace device::usb {

// Each feature request to the loader through usbfs may take this long before it counts as
// refused. A loader on a real port answers in a few milliseconds; the slowest answer seen in
// the virtual machine (software emulation, sixteen mice, the build machine busy) was 0.86 s.
// 2 s keeps healthy mice clear of it with room to spare there, and a silent mouse costs its
// own slot five write attempts of 2 s (about 10 s to red, against 25 s through the HID
// driver's 5 s) and the other slots nothing. See README, "What a silent mouse costs".
constexpr int DefaultReportTimeoutMs = 2000;

class UsbHidSystem : public IHidSystem {
public:
    struct Options {
        std::filesystem::path sysRoot = "/sys";
        std::string devRoot = "/dev";
        int reportTimeoutMs = DefaultReportTimeoutMs;
        bool forceHidraw = false;  // every mouse through hidraw, as before (for comparisons)
    };
    explicit UsbHidSystem(Options options);
    UsbHidSystem() : UsbHidSystem(Options{}) {}
    ~UsbHidSystem() override;
    UsbHidSystem(const UsbHidSystem&) = delete;
    UsbHidSystem& operator=(const UsbHidSystem&) = delete;

    std::vector<HidInterfaceInfo> ListInterfaces() override;
    std::unique_ptr<IHidDevice> Open(std::u16string_view path) override;
    // Also hears a held mouse's USB device leave: it has no hidraw node left to be removed.
    bool SetEventSink(HidEventSink sink) override;
    bool UsbPortPresent(std::string_view portPath) override {
        return m_hidraw.UsbPortPresent(portPath);
    }

    void SetAccessDeniedSink(hidraw::HidrawSystem::AccessDeniedSink sink);

    // Answered requests and the slowest answer over every mouse held so far, for the record of
    // what the timeout is measured against.
    struct Latency {
        uint64_t answered = 0;
        uint64_t slowestUs = 0;
    };
    Latency MeasuredLatency();

private:
    struct Interface {
        HidInterfaceInfo info;
        int number = -1;
    };
    // A boot-loader mouse usbfs can serve, as the last listing (or the binding) saw it.
    struct UsbMouse {
        std::string nodePath;       // "/dev/bus/usb/001/005"
        std::string sysfsPath;      // the USB device's folder
        int deviceNumber = -1;
        std::vector<Interface> interfaces;
        std::shared_ptr<UsbConnection> connection;  // while held
    };

    // The usbfs listing of a hidraw entry, or nullopt when it stays on hidraw.
    std::optional<Interface> AsUsb(const HidInterfaceInfo& entry, const hidraw::HidrawNode& node,
                                   std::string& nodePath);
    bool StillAttached(const UsbMouse& mouse) const;
    void NoteHidrawOnce(const std::string& key, const std::string& why);

    Options m_options;
    hidraw::HidrawSystem m_hidraw;

    std::mutex m_lock;
    std::map<std::string, UsbMouse> m_mice;  // by instance key
    std::set<std::string> m_noted;           // mice already said to use hidraw
    Latency m_released;                      // of the connections let go so far
};

}  // namespace device::usb

// A sysfs tree in a temporary directory, laid out as the kernel lays it out: devices under
// devices/..., class/hidraw/hidrawN symlinks into them, and each node's "device" link up to
// its HID device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "support/TempDir.h"

class FakeSysfs {
public:
    FakeSysfs();
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::filesystem::path& Root() const { return m_root; }

    // A USB device plugged into root-hub port `port` ("2", "10") or behind hubs ("3.1", the
    // hubs made as needed); returns its directory, e.g. <root>/devices/.../usb1/1-3/1-3.1.
    std::filesystem::path AddUsbDevice(const std::string& port, uint16_t bcdDevice);
    // A HID interface of that USB device with its hidraw node `node` ("hidraw3").
    void AddUsbInterface(const std::filesystem::path& usbDevice, int interfaceNumber,
                         const std::string& node, uint16_t vendor, uint16_t product,
                         std::span<const uint8_t> descriptor = {});
    // A virtual HID device (as uhid makes them) with its hidraw node; returns the HID
    // device's directory.
    std::filesystem::path AddVirtualDevice(const std::string& node, uint16_t vendor,
                                           uint16_t product, const std::string& phys,
                                           const std::string& uniq);

private:
    void AddHidDevice(const std::filesystem::path& parent, const std::string& node,
                      const std::string& hidUevent, uint16_t vendor, uint16_t product,
                      std::span<const uint8_t> descriptor, std::filesystem::path* hidDir);

    TempDir m_folder;  // removed with everything in it afterwards
    std::filesystem::path m_root;
    int m_nextHidNumber = 1;
    int m_nextDeviceNumber = 2;  // 1 is the root hub's
};

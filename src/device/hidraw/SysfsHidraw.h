// What the kernel publishes in sysfs about each hidraw node: which physical device it belongs
// to, the identity of its HID device and its report descriptor. Plain file reads under a root
// that tests point at a fake tree; no udev database is needed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device::hidraw {

struct HidrawNode {
    std::string name;  // "hidraw3"
    // Equal for the interfaces of one physical device: the USB device's sysfs path; for a
    // device without a USB parent (a virtual uhid device) its HID_PHYS, less a trailing
    // "/inputN", and HID_UNIQ; failing both, the HID device's own sysfs path.
    std::string physicalKey;
    std::string instanceKey;  // the HID device's own folder: named anew at every attach
    bool identityKnown = false;  // HID_ID could be read
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionNumber = 0;  // the USB device's bcdDevice; 0 without a USB parent
    // Only with a USB parent: its port as the kernel names it ("1-2.3"), the bus and device
    // numbers of its usbfs node, and the number of the USB interface the node belongs to.
    std::string portPath;
    int busNumber = -1;
    int deviceNumber = -1;
    int interfaceNumber = -1;
};

class SysfsHidraw {
public:
    explicit SysfsHidraw(std::filesystem::path root = "/sys");

    // Names of the hidraw nodes present, in no particular order.
    std::vector<std::string> NodeNames() const;
    // nullopt when the node is not (or no longer) there or the name is not a hidraw node's.
    std::optional<HidrawNode> ReadNode(std::string_view name) const;
    // The raw descriptor; empty when it cannot be read.
    std::vector<uint8_t> ReadReportDescriptor(std::string_view name) const;

    // Whether the hub of a port ("1-2.3": hub 1-2, "1-2": root hub usb1) is there and has
    // that many ports, whether or not a device is plugged into it.
    bool UsbPortPresent(std::string_view portPath) const;

    // "hidraw" followed by decimal digits only: a name that cannot climb out of the tree.
    static bool IsNodeName(std::string_view name);

private:
    std::filesystem::path m_root;
};

}  // namespace device::hidraw

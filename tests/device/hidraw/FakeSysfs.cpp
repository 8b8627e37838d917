/*
 * Builds a fake sysfs tree in a temporary folder. The constructor makes class/hidraw, the uhid
 * parent and the root hub usb1. AddUsbDevice nests a device, and any hub it lacks, under usb1.
 * AddUsbInterface and AddVirtualDevice both go through AddHidDevice, which writes the HID device
 * folder, its hidraw node folder and the two relative symlinks. The members m_nextHidNumber and
 * m_nextDeviceNumber keep numbering across calls, so repeated ids still get distinct folders.
 */
#include "FakeSysfs.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, std::string_view content) {
    // The file is opened in binary mode so descriptor bytes go out unchanged. The stream check
    // after the write catches a failed open as well as a failed write.
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Zero-pads to digits, so Hex(0x46D, 4, true) gives "046D". The 16-byte buffer fits every width
// used here, which is at most 8 digits.
std::string Hex(unsigned value, int digits, bool upper = false) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, upper ? "%0*X" : "%0*x", digits, value);
    return buffer;
}

}  // namespace

FakeSysfs::FakeSysfs() : m_root(m_folder.Path()) {
    fs::create_directories(m_root / "class" / "hidraw");
    fs::create_directories(m_root / "devices" / "virtual" / "misc" / "uhid");
    WriteFile(m_root / "devices" / "virtual" / "misc" / "uhid" / "uevent",
              "MAJOR=10\nMINOR=239\nDEVNAME=uhid\n");
    // The root hub is a USB device too; the lookup must stop at the mouse, below it.
    const fs::path hub = m_root / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1";
    fs::create_directories(hub);
    WriteFile(hub / "uevent", "DEVTYPE=usb_device\nDRIVER=usb\n");
    // The hub's release 0601 differs from every device's, so a test can see which USB device the
    // version was read from.
    WriteFile(hub / "bcdDevice", "0601\n");
}

fs::path FakeSysfs::AddUsbDevice(const std::string& port, uint16_t bcdDevice) {
    // Behind a hub the kernel nests the device in its hub's folder: usb1/1-3/1-3.1. A hub not
    // added yet is made here, a USB device of its own.
    fs::path parent = m_root / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1";
    // For port "3.1.4" the dots sit at 1 and 3, so parent becomes usb1/1-3 and then
    // usb1/1-3/1-3.1, and the device lands in 1-3.1.4. A hub whose uevent already exists is reused
    // as it is.
    for (size_t dot = port.find('.'); dot != std::string::npos; dot = port.find('.', dot + 1)) {
        parent /= "1-" + port.substr(0, dot);
        if (fs::exists(parent / "uevent")) continue;
        fs::create_directories(parent);
        WriteFile(parent / "uevent", "DEVTYPE=usb_device\nDRIVER=usb\nBUSNUM=001\n");
        WriteFile(parent / "bcdDevice", "0100\n");
    }
    const fs::path dir = parent / ("1-" + port);
    fs::create_directories(dir);
    WriteFile(dir / "uevent", "DEVTYPE=usb_device\nDRIVER=usb\nBUSNUM=001\n");
    WriteFile(dir / "bcdDevice", Hex(bcdDevice, 4) + "\n");
    WriteFile(dir / "busnum", "1\n");
    // Device numbers start at 2 and rise with each device, across all hubs.
    WriteFile(dir / "devnum", std::to_string(m_nextDeviceNumber++) + "\n");
    return dir;
}

void FakeSysfs::AddUsbInterface(const fs::path& usbDevice, int interfaceNumber,
                                const std::string& node, uint16_t vendor, uint16_t product,
                                std::span<const uint8_t> descriptor) {
    const std::string usbName = usbDevice.filename().string();
    // For device 1-3.1 and interface 0 this gives the folder 1-3.1:1.0.
    const fs::path interfaceDir = usbDevice / (usbName + ":1." + std::to_string(interfaceNumber));
    fs::create_directories(interfaceDir);
    WriteFile(interfaceDir / "uevent", "DEVTYPE=usb_interface\nDRIVER=usbhid\n");
    WriteFile(interfaceDir / "bInterfaceNumber", Hex(static_cast<unsigned>(interfaceNumber), 2) + "\n");
    // substr(2) drops the "1-" prefix, so 1-3.1 with interface 0 gives
    // "usb-0000:00:14.0-3.1/input0".
    const std::string phys =
        "usb-0000:00:14.0-" + usbName.substr(2) + "/input" + std::to_string(interfaceNumber);
    AddHidDevice(interfaceDir, node, "HID_PHYS=" + phys + "\nHID_UNIQ=\n", vendor, product,
                 descriptor, nullptr);
}

fs::path FakeSysfs::AddVirtualDevice(const std::string& node, uint16_t vendor, uint16_t product,
                                     const std::string& phys, const std::string& uniq) {
    fs::path hidDir;
    // Virtual devices get an empty descriptor, and hidDir receives the HID folder that is
    // returned.
    AddHidDevice(m_root / "devices" / "virtual" / "misc" / "uhid", node,
                 "HID_PHYS=" + phys + "\nHID_UNIQ=" + uniq + "\n", vendor, product, {}, &hidDir);
    return hidDir;
}

void FakeSysfs::AddHidDevice(const fs::path& parent, const std::string& node,
                             const std::string& hidUevent, uint16_t vendor, uint16_t product,
                             std::span<const uint8_t> descriptor, fs::path* hidDirOut) {
    // The first device with vendor 0x0603 and product 0x1020 is named "0003:0603:1020.0001". The
    // counter keeps a second one with the same ids apart.
    const std::string hidName = "0003:" + Hex(vendor, 4, true) + ":" + Hex(product, 4, true) + "." +
                                Hex(static_cast<unsigned>(m_nextHidNumber++), 4, true);
    const fs::path hidDir = parent / hidName;
    fs::create_directories(hidDir / "hidraw" / node);
    // HID_ID pads the ids to 8 hex digits, while MODALIAS pads them to 4 after four zeros.
    WriteFile(hidDir / "uevent", "DRIVER=hid-generic\nHID_ID=0003:" + Hex(vendor, 8, true) + ":" +
                                     Hex(product, 8, true) + "\nHID_NAME=Test Mouse\n" + hidUevent +
                                     "MODALIAS=hid:b0003g0001v0000" + Hex(vendor, 4, true) +
                                     "p0000" + Hex(product, 4, true) + "\n");
    // The descriptor is written raw, so an empty span leaves report_descriptor an empty file.
    WriteFile(
        hidDir / "report_descriptor",
        std::string_view(reinterpret_cast<const char*>(descriptor.data()), descriptor.size()));
    const fs::path nodeDir = hidDir / "hidraw" / node;
    WriteFile(nodeDir / "uevent", "MAJOR=243\nMINOR=0\nDEVNAME=" + node + "\n");
    // Resolved from the node folder, the three ".." steps reach parent, and hidName then leads
    // back to the HID device folder.
    fs::create_directory_symlink(fs::path("..") / ".." / ".." / hidName, nodeDir / "device");
    // From class/hidraw, two ".." steps reach the root, and the node's path relative to the root
    // follows.
    fs::create_directory_symlink(fs::path("..") / ".." / fs::relative(nodeDir, m_root),
                                 m_root / "class" / "hidraw" / node);
    if (hidDirOut) *hidDirOut = hidDir;
}

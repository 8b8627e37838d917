#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "FakeSysfs.h"
#include "device/DeviceIds.h"
#include "device/LoaderDescriptors.h"
#include "device/usb/UsbHidSystem.h"
#include "platform/text/Text.h"

namespace {

namespace fs = std::filesystem;
using device::usb::UsbHidSystem;

struct Station {
    FakeSysfs sysfs;
    fs::path devRoot = sysfs.Root() / "dev";
    fs::path loader;

    // A boot loader on port 1-2 (device 1/002) and a virtual one without a USB parent.
    Station() {
        loader = sysfs.AddUsbDevice("2", 0x0102);
        sysfs.AddUsbInterface(loader, 0, "hidraw3", IspVendorId, IspProductId,
                              device::IspDataReportDescriptor);
        sysfs.AddUsbInterface(loader, 1, "hidraw4", IspVendorId, IspProductId,
                              device::IspCommandReportDescriptor);
        sysfs.AddVirtualDevice("hidraw7", IspVendorId, IspProductId, "uhid-mouse/input0", "");
        fs::create_directories(devRoot / "bus" / "usb" / "001");
    }
    void MakeUsbNode() { std::ofstream(devRoot / "bus" / "usb" / "001" / "002") << ""; }
    UsbHidSystem System(bool forceHidraw = false) {
        UsbHidSystem::Options options;
        options.sysRoot = sysfs.Root();
        options.devRoot = devRoot.string();
        options.forceHidraw = forceHidraw;
        return UsbHidSystem(options);
    }
};

std::vector<std::string> Paths(const std::vector<device::HidInterfaceInfo>& listed) {
    std::vector<std::string> paths;
    for (const auto& info : listed) paths.push_back(text::ToUtf8(info.path));
    return paths;
}

// A loader whose usbfs node may be used is listed by that node and interface, keyed by its USB
// attachment, with what sysfs says of it; one without a USB parent stays on hidraw.
TEST(UsbHidSystem, ListsALoaderOnUsbByItsUsbfsNode) {
    Station station;
    station.MakeUsbNode();
    UsbHidSystem system = station.System();
    const auto listed = system.ListInterfaces();

    const std::string usb = station.devRoot.string() + "/bus/usb/001/002";
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(Paths(listed)[0], usb + "#0");
    EXPECT_EQ(Paths(listed)[1], usb + "#1");
    EXPECT_EQ(Paths(listed)[2], station.devRoot.string() + "/hidraw7");
    const std::string attachment = fs::canonical(station.loader).string();
    EXPECT_EQ(listed[0].physicalKey, attachment);
    EXPECT_EQ(listed[0].instanceKey, attachment + "/devnum-2");
    EXPECT_EQ(listed[0].portPath, "1-2");
    EXPECT_EQ(listed[0].caps.FeatureReportByteLength, DataReportLength);
    EXPECT_EQ(listed[1].caps.FeatureReportByteLength, CommandReportLength);
    EXPECT_EQ(listed[1].attributes.VersionNumber, 0x0102);
}

// Without usbfs (no node, or hidraw asked for) the loader keeps its hidraw paths.
TEST(UsbHidSystem, FallsBackToHidrawWithoutUsbfs) {
    for (const bool forced : {false, true}) {
        Station station;
        if (forced) station.MakeUsbNode();
        UsbHidSystem system = station.System(forced);
        const auto listed = system.ListInterfaces();
        const std::string dev = station.devRoot.string();
        EXPECT_EQ(Paths(listed),
                  (std::vector<std::string>{dev + "/hidraw3", dev + "/hidraw4", dev + "/hidraw7"}))
            << "forced " << forced;
    }
}

// A listed usbfs path that is not a USB device cannot be taken over; nothing else opens.
TEST(UsbHidSystem, OpenOfAnUnusableNodeFails) {
    Station station;
    station.MakeUsbNode();  // a regular file: libusb cannot wrap it
    UsbHidSystem system = station.System();
    const auto listed = system.ListInterfaces();
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(system.Open(listed[0].path), nullptr);
    EXPECT_EQ(system.Open(text::FromUtf8(station.devRoot.string() + "/bus/usb/001/009#0")), nullptr);
    EXPECT_EQ(system.Open(u"/dev/bus/usb/001/002#x"), nullptr);
}

}  // namespace

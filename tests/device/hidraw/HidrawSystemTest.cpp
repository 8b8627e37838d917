#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "FakeSysfs.h"
#include "device/DeviceIds.h"
#include "device/LoaderDescriptors.h"
#include "device/hidraw/HidrawSystem.h"
#include "device/hidraw/SysfsHidraw.h"
#include "platform/text/Text.h"

namespace {

namespace fs = std::filesystem;
using device::hidraw::HidrawSystem;
using device::hidraw::SysfsHidraw;

std::string Canonical(const fs::path& path) {
    return fs::canonical(path).string();
}

std::vector<std::string> Paths(const std::vector<device::HidInterfaceInfo>& listed) {
    std::vector<std::string> paths;
    for (const auto& info : listed) paths.push_back(text::ToUtf8(info.path));
    return paths;
}

// Two boot-loader mice and a keyboard whose node numbers interleave, as they do when mice are
// plugged in while others come and go, and a virtual two-interface mouse.
TEST(HidrawSystem, ListsTheInterfacesOfOneDeviceTogether) {
    FakeSysfs sysfs;
    sysfs.AddUsbInterface(sysfs.AddUsbDevice("1", 0x0100), 0, "hidraw0", 0x046D, 0xC31C);
    const fs::path mouseA = sysfs.AddUsbDevice("2", 0x0102);
    sysfs.AddUsbInterface(mouseA, 0, "hidraw10", IspVendorId, IspProductId);
    sysfs.AddUsbInterface(mouseA, 1, "hidraw3", IspVendorId, IspProductId);
    const fs::path mouseB = sysfs.AddUsbDevice("10", 0x0102);
    sysfs.AddUsbInterface(mouseB, 1, "hidraw11", IspVendorId, IspProductId);
    sysfs.AddUsbInterface(mouseB, 0, "hidraw2", IspVendorId, IspProductId);
    sysfs.AddVirtualDevice("hidraw5", IspVendorId, IspProductId, "uhid-mouse/input1", "");
    sysfs.AddVirtualDevice("hidraw4", IspVendorId, IspProductId, "uhid-mouse/input0", "");

    HidrawSystem system(sysfs.Root(), "/dev");
    const auto listed = system.ListInterfaces();

    // Ports in numeric order (1-2 before 1-10), nodes in numeric order within a device.
    EXPECT_EQ(Paths(listed), (std::vector<std::string>{
                                 "/dev/hidraw0", "/dev/hidraw3", "/dev/hidraw10", "/dev/hidraw2",
                                 "/dev/hidraw11", "/dev/hidraw4", "/dev/hidraw5"}));
    ASSERT_EQ(listed.size(), 7u);
    EXPECT_EQ(listed[1].physicalKey, Canonical(mouseA));
    EXPECT_EQ(listed[2].physicalKey, Canonical(mouseA));
    EXPECT_EQ(listed[3].physicalKey, Canonical(mouseB));
    EXPECT_EQ(listed[4].physicalKey, Canonical(mouseB));
    EXPECT_EQ(listed[5].physicalKey, listed[6].physicalKey);
    EXPECT_NE(listed[0].physicalKey, listed[1].physicalKey);
    EXPECT_NE(listed[4].physicalKey, listed[5].physicalKey);
}

// Discovery decides on the listing alone: identity, release number, capabilities and port
// come from sysfs, with no node opened (the nodes of this fake tree do not even exist).
TEST(HidrawSystem, ListingCarriesIdentityAndCapsFromSysfs) {
    FakeSysfs sysfs;
    const fs::path mouse = sysfs.AddUsbDevice("3.1", 0x0107);
    sysfs.AddUsbInterface(mouse, 0, "hidraw4", IspVendorId, IspProductId,
                          device::IspDataReportDescriptor);
    sysfs.AddUsbInterface(mouse, 1, "hidraw5", IspVendorId, IspProductId,
                          device::IspCommandReportDescriptor);
    sysfs.AddVirtualDevice("hidraw6", IspVendorId, IspProductId, "uhid-mouse/input0", "");

    HidrawSystem system(sysfs.Root(), "/dev");
    const auto listed = system.ListInterfaces();

    ASSERT_EQ(listed.size(), 3u);
    for (const auto& info : listed) {
        EXPECT_TRUE(info.identityKnown);
        EXPECT_EQ(info.attributes.VendorID, IspVendorId);
        EXPECT_EQ(info.attributes.ProductID, IspProductId);
    }
    EXPECT_EQ(listed[0].caps.UsagePage, VendorUsagePage);
    EXPECT_EQ(listed[1].caps.UsagePage, VendorUsagePage);
    EXPECT_EQ(listed[0].attributes.VersionNumber, 0x0107);
    EXPECT_EQ(listed[0].caps.FeatureReportByteLength, DataReportLength);
    EXPECT_EQ(listed[1].caps.FeatureReportByteLength, CommandReportLength);
    EXPECT_EQ(listed[0].portPath, "1-3.1");
    EXPECT_EQ(listed[2].portPath, "");  // no USB parent
    EXPECT_EQ(listed[2].caps.FeatureReportByteLength, 0);  // its descriptor is empty
    EXPECT_EQ(system.HeldCount(), 0u);

    const auto node = system.NodeOf(listed[1].path);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->busNumber, 1);
    EXPECT_EQ(node->interfaceNumber, 1);
    EXPECT_GE(node->deviceNumber, 2);
}

TEST(HidrawSystem, NoHidrawClassListsNothing) {
    HidrawSystem system(fs::path(testing::TempDir()) / "no-such-sysfs", "/dev");
    EXPECT_TRUE(system.ListInterfaces().empty());
}

// Device paths hold 259 UTF-16 units and a terminator; a longer one is dropped whole.
TEST(HidrawSystem, PathLongerThan259UnitsIsLeftOut) {
    FakeSysfs sysfs;
    const fs::path mouse = sysfs.AddUsbDevice("2", 0x0102);
    sysfs.AddUsbInterface(mouse, 0, "hidraw9", IspVendorId, IspProductId);
    sysfs.AddUsbInterface(mouse, 1, "hidraw10", IspVendorId, IspProductId);
    // Non-ASCII in the directory: the limit counts UTF-16 units, not UTF-8 bytes.
    const std::string devRoot = "/\xC3\xA9" + std::string(249, 'd');  // 251 units, 252 bytes

    HidrawSystem system(sysfs.Root(), devRoot);
    const auto listed = system.ListInterfaces();

    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].path.size(), 259u);
    EXPECT_EQ(text::ToUtf8(listed[0].path), devRoot + "/hidraw9");
}

TEST(HidrawSystem, OpenRefusesWhatIsNotAHidrawNode) {
    FakeSysfs sysfs;
    const fs::path mouse = sysfs.AddUsbDevice("2", 0x0102);
    sysfs.AddUsbInterface(mouse, 0, "hidraw0", IspVendorId, IspProductId,
                          device::IspDataReportDescriptor);
    // A regular file where the node should be: it opens, but answers no hidraw request.
    const fs::path devRoot = sysfs.Root() / "dev";
    fs::create_directory(devRoot);
    std::ofstream(devRoot / "hidraw0") << "not a device";

    HidrawSystem system(sysfs.Root(), devRoot.string());
    const std::string dev = devRoot.string();
    for (const std::string& path :
         {dev + "/hidraw0", dev + "/hidraw7", dev + "/../dev/hidraw0", dev + "/hidraw0/..",
          dev + "/sda", dev + "/hidraw", std::string("/dev/null"), std::string("/etc/passwd"),
          std::string()}) {
        EXPECT_EQ(system.Open(text::FromUtf8(path)), nullptr) << path;
    }
}

// Stopping the notifications joins the monitor's thread: no sink call can follow.
TEST(HidrawSystem, NotificationsStartAndStop) {
    FakeSysfs sysfs;
    HidrawSystem system(sysfs.Root(), "/dev");
    std::atomic<int> calls{0};
    if (!system.SetEventSink([&](uint32_t) { ++calls; })) {
        GTEST_SKIP() << "no netlink hot-plug source here";
    }
    EXPECT_TRUE(system.SetEventSink([&](uint32_t) { ++calls; }));  // replaces the first
    EXPECT_TRUE(system.SetEventSink(nullptr));
    // Left running: the destructor has to stop it.
    EXPECT_TRUE(system.SetEventSink([&](uint32_t) { ++calls; }));
}

// Behind a hub both the hub and the mouse are USB devices above the node: the mouse's is the
// one that names it (and its port in the record), not the hub's.
TEST(SysfsHidraw, AMouseBehindAHubIsKnownByItsOwnUsbDevice) {
    FakeSysfs sysfs;
    const fs::path mouse = sysfs.AddUsbDevice("3.1.4", 0x0102);
    sysfs.AddUsbInterface(mouse, 0, "hidraw2", IspVendorId, IspProductId);
    const auto node = SysfsHidraw(sysfs.Root()).ReadNode("hidraw2");
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->physicalKey, Canonical(mouse));
    EXPECT_EQ(node->versionNumber, 0x0102);
}

TEST(SysfsHidraw, ReadsIdentityVersionAndDescriptorOfAUsbInterface) {
    FakeSysfs sysfs;
    const fs::path mouse = sysfs.AddUsbDevice("2", 0x0102);
    sysfs.AddUsbInterface(mouse, 0, "hidraw3", IspVendorId, IspProductId,
                          device::IspDataReportDescriptor);
    const SysfsHidraw reader(sysfs.Root());

    const auto node = reader.ReadNode("hidraw3");
    ASSERT_TRUE(node.has_value());
    EXPECT_TRUE(node->identityKnown);
    EXPECT_EQ(node->vendorId, IspVendorId);
    EXPECT_EQ(node->productId, IspProductId);
    EXPECT_EQ(node->versionNumber, 0x0102);  // the mouse's, not the root hub's above it
    EXPECT_EQ(node->physicalKey, Canonical(mouse));
    const auto descriptor = reader.ReadReportDescriptor("hidraw3");
    EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(),
                           device::IspDataReportDescriptor.begin(),
                           device::IspDataReportDescriptor.end()));

    EXPECT_FALSE(reader.ReadNode("hidraw4").has_value());
    EXPECT_FALSE(reader.ReadNode("../hidraw3").has_value());
    EXPECT_TRUE(reader.ReadReportDescriptor("hidraw4").empty());
}

// Devices without a USB parent are grouped by HID_PHYS (less "/inputN") and HID_UNIQ.
TEST(SysfsHidraw, KeyOfAVirtualDevice) {
    struct Case {
        const char* name;
        std::string physA, uniqA, physB, uniqB;
        bool sameDevice;
    };
    const Case cases[] = {
        {"PhysDifferingOnlyInInput", "usb-vm-1/input0", "", "usb-vm-1/input1", "", true},
        {"DifferentPhys", "usb-vm-1/input0", "", "usb-vm-2/input0", "", false},
        {"SameUniqOnly", "", "SN0001", "", "SN0001", true},
        {"SamePhysDifferentUniq", "uhid-1", "SN0001", "uhid-1", "SN0002", false},
        {"NotAnInputSuffix", "uhid-1/inputs", "", "uhid-1/input0", "", false},
        {"NeitherPhysNorUniq", "", "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSysfs sysfs;
        const fs::path hidA = sysfs.AddVirtualDevice("hidraw1", 0x0603, 0x1020, c.physA, c.uniqA);
        sysfs.AddVirtualDevice("hidraw2", 0x0603, 0x1020, c.physB, c.uniqB);
        const SysfsHidraw reader(sysfs.Root());
        const auto a = reader.ReadNode("hidraw1");
        const auto b = reader.ReadNode("hidraw2");
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->physicalKey == b->physicalKey, c.sameDevice)
            << a->physicalKey << " / " << b->physicalKey;
        EXPECT_EQ(a->versionNumber, 0);
        EXPECT_TRUE(a->identityKnown);
        if (c.physA.empty() && c.uniqA.empty()) {
            EXPECT_EQ(a->physicalKey, Canonical(hidA));
        }
    }
}

TEST(SysfsHidraw, MalformedHidIdLeavesTheIdentityUnknown) {
    FakeSysfs sysfs;
    const fs::path hid = sysfs.AddVirtualDevice("hidraw1", 0x0603, 0x1020, "uhid-1", "");
    for (const char* uevent : {"HID_ID=0003:0000060Z:00001020\n", "HID_ID=0003:00010603:00001020\n",
                               "HID_ID=0003\n", "HID_NAME=no id\n"}) {
        SCOPED_TRACE(uevent);
        std::ofstream(hid / "uevent", std::ios::trunc) << uevent;
        const auto node = SysfsHidraw(sysfs.Root()).ReadNode("hidraw1");
        ASSERT_TRUE(node.has_value());
        EXPECT_FALSE(node->identityKnown);
        EXPECT_EQ(node->vendorId, 0);
    }
}

}  // namespace

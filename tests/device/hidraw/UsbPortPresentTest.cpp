// Whether a fixture's socket is on the station: its hub is there and has that port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "device/hidraw/SysfsHidraw.h"
#include "support/TempDir.h"

namespace {

void AddHub(const std::filesystem::path& root, const std::string& name, const std::string& ports) {
    const std::filesystem::path dir = root / "bus" / "usb" / "devices" / name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "maxchild") << ports << "\n";
}

TEST(UsbPortPresent, ThePortsOfTheHubsThere) {
    TempDir temp;
    AddHub(temp.Path(), "usb1", "4");
    AddHub(temp.Path(), "1-2", "7");
    AddHub(temp.Path(), "1-3", "garbage");
    const device::hidraw::SysfsHidraw sysfs(temp.Path());
    struct Case {
        const char* port;
        bool present;
    };
    const Case cases[] = {
        {"1-2", true},     {"1-4", true},      {"1-5", false},  // the root hub has four
        {"1-2.7", true},   {"1-2.8", false},                    // hub 1-2 has seven
        {"1-3.1", false},                                       // unreadable port count
        {"2-1", false},    {"1-9.1", false},                    // no such hub
        {"../1-2", false}, {"1-2/../usb1", false}, {"", false}, // not port names at all
    };
    for (const Case& c : cases) EXPECT_EQ(sysfs.UsbPortPresent(c.port), c.present) << c.port;
}

}  // namespace

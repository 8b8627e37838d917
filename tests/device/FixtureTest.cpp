// Fixture mode on simulated mice that sit on USB ports: binding by the map, mice on ports the
// map does not have, sockets whose port has gone, and teaching a map.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "PlainBinder.h"
#include "device/DeviceIds.h"
#include "device/Discovery.h"
#include "device/FixtureMap.h"
#include "device/FixtureTeacher.h"
#include "device/sim/SimHidSystem.h"
#include "device/sim/SimMouse.h"

using namespace device;
using device::sim::SimHidSystem;
using device::sim::SimMouse;
using device::sim::SimMouseSettings;

namespace {

SimMouseSettings OnPort(const std::string& port) {
    SimMouseSettings settings;
    settings.portPath = port;
    return settings;
}

// The sixteen sockets of a fixture behind two hubs, in the order the map gives them.
std::vector<std::string> FixturePorts() {
    std::vector<std::string> ports;
    for (int i = 1; i <= 8; ++i) ports.push_back("1-2." + std::to_string(i));
    for (int i = 1; i <= 8; ++i) ports.push_back("1-3." + std::to_string(i));
    return ports;
}

class Fixture : public ::testing::Test {
protected:
    Fixture() {
        tables.m_vendorId = AppModeVendorId;
        tables.m_productId = AppModeProductId;
    }
    void Scan() {
        EnumerateDevices(sim, tables);
        UnbindMissingDevices(tables, binder);
        BindFoundDevices(sim, tables, binder);
    }
    int SlotOf(const SimMouse& mouse) const {
        for (int i = 0; i < SlotCount; ++i) {
            if (PathView(tables.m_slotDataPath[i]) == mouse.DataPath()) return i;
        }
        return -1;
    }
    SimHidSystem sim;
    DeviceTables tables;
    PlainBinder binder;
};

TEST(FixtureMapText, UsbPortPaths) {
    struct Case {
        const char* port;
        bool valid;
        const char* hub;
        int number;
    };
    const Case cases[] = {
        {"1-2", true, "usb1", 2},      {"1-2.3", true, "1-2", 3},
        {"3-1.4.2", true, "3-1.4", 2}, {"12-10", true, "usb12", 10},
        {"", false, "", 0},            {"1", false, "", 0},
        {"1-", false, "", 0},          {"-2", false, "", 0},
        {"1-2.", false, "", 0},        {"1-02", false, "", 0},
        {"1-0", false, "", 0},         {"1-2..3", false, "", 0},
        {"usb1", false, "", 0},        {"1-2/3", false, "", 0},
        {"1-2.3 ", false, "", 0},      {"1-1.1.1.1.1.1.1.1", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(IsUsbPortPath(c.port), c.valid);
        std::string hub;
        int number = 0;
        EXPECT_EQ(SplitUsbPort(c.port, hub, number), c.valid);
        if (c.valid) {
            EXPECT_EQ(hub, c.hub);
            EXPECT_EQ(number, c.number);
        }
    }
}

TEST_F(Fixture, WithAMapEachMouseLandsOnItsSocketsSlotWhateverTheOrder) {
    const std::vector<std::string> ports = FixturePorts();
    tables.m_fixtureMode = true;
    for (int i = 0; i < SlotCount; ++i) tables.m_fixturePort[i] = ports[i];

    std::vector<int> order(SlotCount);
    for (int i = 0; i < SlotCount; ++i) order[i] = i;
    std::mt19937 rng(23);
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<SimMouse*> mice(SlotCount);
    for (int socket : order) {
        mice[socket] = &sim.AddIspMouse(OnPort(ports[socket]));
        Scan();  // as the arrival of each would
        EXPECT_EQ(SlotOf(*mice[socket]), socket) << ports[socket];
        EXPECT_EQ(tables.m_slotPort[socket], ports[socket]);
    }

    // One pulled and plugged back: its own slot again, though lower ones are free by then.
    sim.PullOut(*mice[0]);
    sim.PullOut(*mice[9]);
    Scan();
    EXPECT_FALSE(binder.bound[0]);
    EXPECT_TRUE(tables.m_slotPort[9].empty());
    sim.PlugIn(*mice[9]);
    Scan();
    EXPECT_EQ(SlotOf(*mice[9]), 9);
    EXPECT_FALSE(binder.bound[0]);
}

TEST_F(Fixture, WithoutAMapTheLowestFreeSlotBindsAsBefore) {
    SimMouse& high = sim.AddIspMouse(OnPort("1-3.8"));
    Scan();
    SimMouse& low = sim.AddIspMouse(OnPort("1-2.1"));
    Scan();
    EXPECT_EQ(SlotOf(high), 0);
    EXPECT_EQ(SlotOf(low), 1);
    EXPECT_EQ(tables.m_slotPort[0], "1-3.8");
    EXPECT_TRUE(tables.m_unmappedFound.empty());
}

TEST_F(Fixture, AMouseOnAPortOutsideTheMapIsNeverBoundOrWritten) {
    tables.m_fixtureMode = true;
    tables.m_fixturePort[4] = "1-2.5";
    SimMouse& stray = sim.AddIspMouse(OnPort("1-4"));
    SimMouse& product = sim.AddAppModeMouse(OnPort("1-5"));
    SimMouse& socketed = sim.AddIspMouse(OnPort("1-2.5"));
    for (int look = 0; look < 3; ++look) Scan();

    EXPECT_EQ(SlotOf(socketed), 4);
    EXPECT_EQ(SlotOf(stray), -1);
    for (int i = 0; i < SlotCount; ++i) EXPECT_EQ(binder.bound[i], i == 4) << i;
    // Not a report reached either: no remaining-burns query, no switch to the boot loader.
    EXPECT_EQ(stray.ReportCount(), 0);
    EXPECT_EQ(product.ReportCount(), 0);
    EXPECT_EQ(product.Mode(), device::sim::LoaderModel::Mode::Application);
    // Both are named with their ports, each once however many interfaces it has.
    ASSERT_EQ(tables.m_unmappedFound.size(), 2u);
    EXPECT_EQ(tables.m_unmappedFound[0].portPath, "1-4");
    EXPECT_EQ(tables.m_unmappedFound[1].portPath, "1-5");

    // Seventeen mice, sixteen outside the map: the socket's mouse is still found.
    tables.m_fixturePort[4].clear();
    tables.m_fixturePort[15] = "1-9";
    for (int i = 0; i < SlotCount; ++i) sim.AddIspMouse(OnPort("2-" + std::to_string(i + 1)));
    SimMouse& last = sim.AddIspMouse(OnPort("1-9"));
    Scan();
    EXPECT_EQ(SlotOf(last), 15);
}

TEST_F(Fixture, SocketsWhosePortHasGoneAreNamed) {
    tables.m_fixturePort[0] = "1-2.1";
    tables.m_fixturePort[1] = "1-2.2";
    tables.m_fixturePort[5] = "3-1";
    EXPECT_TRUE(SlotsWithVanishedPorts(sim, tables).empty());
    sim.SetStationPorts(std::set<std::string>{"1-2.1", "1-2.2", "1-3.1"});
    EXPECT_EQ(SlotsWithVanishedPorts(sim, tables), std::vector<int>{5});
    tables.m_fixturePort[5].clear();
    EXPECT_TRUE(SlotsWithVanishedPorts(sim, tables).empty());
}

// A tray plugged socket by socket in a shuffled order of ports: socket k gets the port of the
// k-th mouse plugged, and no mouse hears a single report.
TEST_F(Fixture, TeachingTakesEachNewPortForTheNextSocket) {
    const std::vector<std::string> ports = FixturePorts();
    std::vector<std::string> plugged = ports;
    std::mt19937 rng(2323);
    std::shuffle(plugged.begin(), plugged.end(), rng);

    // A mouse present when teaching starts counts only once it is plugged again.
    SimMouse& early = sim.AddIspMouse(OnPort(plugged[0]));
    FixtureTeacher teacher;
    teacher.Begin(SlotCount, ListMousePorts(sim, AppModeVendorId, AppModeProductId));
    EXPECT_TRUE(teacher.Observe(ListMousePorts(sim, AppModeVendorId, AppModeProductId)).empty());
    EXPECT_EQ(teacher.NextSocket(), 0);
    sim.PullOut(early);

    std::vector<SimMouse*> mice;
    for (size_t k = 0; k < plugged.size(); ++k) {
        SimMouse& mouse = k == 0 ? early
                          : k % 3 == 0 ? sim.AddAppModeMouse(OnPort(plugged[k]))
                                       : sim.AddIspMouse(OnPort(plugged[k]));
        if (k == 0) sim.PlugIn(early);
        mice.push_back(&mouse);
        const auto events = teacher.Observe(ListMousePorts(sim, AppModeVendorId, AppModeProductId));
        ASSERT_EQ(events.size(), 1u) << k;
        EXPECT_EQ(events[0].kind, FixtureTeacher::Event::Taught);
        EXPECT_EQ(events[0].socket, static_cast<int>(k));
        EXPECT_EQ(events[0].port, plugged[k]);
        // A mouse moved on to the next socket leaves its port taught.
        if (k == 4) sim.PullOut(mouse);
    }
    EXPECT_TRUE(teacher.Complete());
    for (int socket = 0; socket < SlotCount; ++socket)
        EXPECT_EQ(teacher.Map().m_slotPort[socket], plugged[socket]);
    for (const SimMouse* mouse : mice) EXPECT_EQ(mouse->ReportCount(), 0);
}

TEST_F(Fixture, TeachingRefusesWhatItCannotTellApart) {
    FixtureTeacher teacher;
    teacher.Begin(4, {});
    SimMouse& first = sim.AddIspMouse(OnPort("1-2.1"));
    teacher.Observe(ListMousePorts(sim, AppModeVendorId, AppModeProductId));

    // Plugged back into the socket taught: that socket, nothing taught.
    sim.PullOut(first);
    teacher.Observe(ListMousePorts(sim, AppModeVendorId, AppModeProductId));
    sim.PlugIn(first);
    auto events = teacher.Observe(ListMousePorts(sim, AppModeVendorId, AppModeProductId));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, FixtureTeacher::Event::AlreadyTaught);
    EXPECT_EQ(events[0].socket, 0);

    // Two new mice at one look: neither is taken, whichever came first.
    sim.AddIspMouse(OnPort("1-2.2"));
    sim.AddIspMouse(OnPort("1-2.3"));
    events = teacher.Observe(ListMousePorts(sim, AppModeVendorId, AppModeProductId));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, FixtureTeacher::Event::Together);
    EXPECT_EQ(teacher.TaughtCount(), 1);

    // A device without a USB port cannot be a socket; other HID devices are not mice at all.
    sim.AddIspMouse(OnPort(""));  // the simulation gives it a port of its own, "1-<n>"
    sim.AddOtherDevice({0x1234, 0x5678, 1}, {VendorUsagePage, 6});
    std::vector<MousePort> listed = ListMousePorts(sim, AppModeVendorId, AppModeProductId);
    EXPECT_EQ(listed.size(), 4u);
    listed.push_back({"", "virtual#1"});
    events = teacher.Observe(listed);
    ASSERT_EQ(events.size(), 2u);  // the unnamed sim mouse teaches socket 2, the virtual one not
    EXPECT_EQ(events[0].kind, FixtureTeacher::Event::NoPort);
    EXPECT_EQ(events[1].kind, FixtureTeacher::Event::Taught);
    EXPECT_EQ(events[1].socket, 1);

    // Re-teaching one socket: it is the next one again.
    teacher.Forget(0);
    EXPECT_EQ(teacher.NextSocket(), 0);
    EXPECT_EQ(teacher.TaughtCount(), 1);
}

}  // namespace

// Discovery on its own: the tables and a plain slot binder, no main dialog.
#include <gtest/gtest.h>

#include <mutex>

#include "device/DeviceIds.h"
#include "device/Discovery.h"
#include "device/sim/SimHidSystem.h"
#include "device/sim/SimMouse.h"
#include "PlainBinder.h"

using namespace device;
using device::sim::SimHidSystem;
using device::sim::SimMouseSettings;

namespace {

class DeviceDiscovery : public ::testing::Test {
protected:
    DeviceDiscovery() {
        tables.m_vendorId = AppModeVendorId;
        tables.m_productId = AppModeProductId;
    }
    SimHidSystem sim;
    DeviceTables tables;
    PlainBinder binder;
};

TEST_F(DeviceDiscovery, PairsEachMouseAndBindsItToTheLowestFreeSlot) {
    sim.AddIspMouse();
    SimMouseSettings limited;
    limited.limited = true;
    limited.burnsDone = 3;
    sim.AddIspMouse(limited);

    EXPECT_EQ(EnumerateDevices(sim, tables), 2);
    BindFoundDevices(sim, tables, binder);

    EXPECT_TRUE(binder.bound[0] && binder.bound[1] && !binder.bound[2]);
    EXPECT_FALSE(binder.limited[0]);
    EXPECT_TRUE(binder.limited[1]);
    EXPECT_EQ(binder.left[1], 5);
    EXPECT_EQ(tables.m_ispVersionText, u"0102");
    // The command interface bound with a data interface is the same mouse's.
    for (int slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(PathView(tables.m_slotDataPath[slot]), PathView(tables.m_foundDataPath[slot]));
        EXPECT_EQ(PathView(tables.m_slotCommandPath[slot]),
                  PathView(tables.m_foundCommandPath[slot]));
    }

    // Binding again binds nothing twice.
    BindFoundDevices(sim, tables, binder);
    EXPECT_FALSE(binder.bound[2]);
}

TEST_F(DeviceDiscovery, APulledMouseFreesItsSlotAndTheOtherKeepsHis) {
    device::sim::SimMouse& first = sim.AddIspMouse();
    sim.AddIspMouse();
    EnumerateDevices(sim, tables);
    BindFoundDevices(sim, tables, binder);

    sim.PullOut(first);
    EXPECT_EQ(EnumerateDevices(sim, tables), 1);
    UnbindMissingDevices(tables, binder);

    EXPECT_FALSE(binder.bound[0]);
    EXPECT_TRUE(binder.bound[1]);
    EXPECT_TRUE(PathView(tables.m_slotDataPath[0]).empty());
    EXPECT_FALSE(PathView(tables.m_slotDataPath[1]).empty());
}

}  // namespace

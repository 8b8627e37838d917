// Discovery on its own: the tables and a plain slot binder, no main dialog.
#include <gtest/gtest.h>

#include <mutex>

#include "PlainBinder.h"
#include "device/DeviceIds.h"
#include "device/Discovery.h"
#include "device/sim/SimHidSystem.h"
#include "device/sim/SimMouse.h"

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

// The same mice under longer paths: the first mouse's paths padded to `first` units, every
// other mouse's to `others`. Opening takes the padding off again.
class LongPathHid : public IHidSystem {
public:
    LongPathHid(IHidSystem& real, size_t first, size_t others)
        : m_real(real), m_first(first), m_others(others) {}
    std::vector<HidInterfaceInfo> ListInterfaces() override {
        std::vector<HidInterfaceInfo> listed = m_real.ListInterfaces();
        for (HidInterfaceInfo& info : listed) {
            const size_t length =
                info.physicalKey == listed.front().physicalKey ? m_first : m_others;
            info.path.insert(0, length - info.path.size(), u'/');
        }
        return listed;
    }
    std::unique_ptr<IHidDevice> Open(std::u16string_view path) override {
        return m_real.Open(path.substr(path.find_first_not_of(u'/') - 1));
    }
    bool SetEventSink(HidEventSink sink) override { return m_real.SetEventSink(std::move(sink)); }

private:
    IHidSystem& m_real;
    size_t m_first, m_others;
};

// A path fits the tables up to 259 units and its terminator; one unit more and the mouse is
// left out, never bound under a cut path that would open another device or none.
TEST_F(DeviceDiscovery, APathOneUnitTooLongLeavesItsMouseOut) {
    SimMouseSettings limited;
    limited.limited = true;
    limited.burnsDone = 3;
    sim.AddIspMouse(limited);
    sim.AddIspMouse();
    LongPathHid hid(sim, PathChars - 1, PathChars);

    EXPECT_EQ(EnumerateDevices(hid, tables), 1);
    BindFoundDevices(hid, tables, binder);

    EXPECT_TRUE(binder.bound[0]);
    EXPECT_FALSE(binder.bound[1]);
    EXPECT_EQ(PathView(tables.m_slotDataPath[0]).size(), size_t{PathChars - 1});
    EXPECT_TRUE(binder.limited[0] && binder.left[0] == 5) << "the query went through the long path";
}

// The table entry itself: a path is copied whole with its terminator, or not at all.
TEST(DeviceTables, APathIsCopiedWholeOrNotAtAll) {
    char16_t entry[PathChars];
    const std::u16string fits(PathChars - 1, u'a');
    ASSERT_TRUE(CopyPath(entry, fits));
    EXPECT_EQ(PathView(entry), fits);
    EXPECT_FALSE(CopyPath(entry, fits + u'a'));
    EXPECT_TRUE(PathView(entry).empty());
}

}  // namespace

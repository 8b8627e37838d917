// Finding, pairing, binding and unbinding mice.
#include <gtest/gtest.h>

#include <map>

#include "burn/SlotState.h"
#include "device/DeviceIds.h"
#include "platform/dialog/WindowMessages.h"
#include "support/PanelFixture.h"

using device::sim::SimMouse;

namespace {

// Uses PanelFixture unchanged; the name only groups these tests.
class Discovery : public PanelFixture {};

// Tile texts count slots from 1, so slot 0 reads "Device1 Arrival", and the third tile shows no
// slot was taken beyond the two mice. The version is expected as four hex digits, as
// RemainingBurns also sees with 0x0203.
TEST_F(Discovery, MiceFoundAtStartUpTakeTheLowestSlotsInListingOrder) {
    sim.AddIspMouse();
    sim.AddIspMouse();
    Open();
    EXPECT_EQ(Tile(0).m_strLine1, u"Device1 Arrival");
    EXPECT_EQ(Tile(1).m_strLine1, u"Device2 Arrival");
    EXPECT_EQ(Tile(2).m_strLine1, u"No device");
    EXPECT_EQ(dialog->m_deviceCount.load(), 2);
    EXPECT_TRUE(Present(0) && Present(1));
    EXPECT_EQ(RunState(0), Ready);
    EXPECT_EQ(dialog->m_ispVersionText, u"0102");
}

TEST_F(Discovery, NoMouseAtStartUpIsNotAnError) {
    Open();
    for (int i = 0; i < SlotCount; ++i) EXPECT_EQ(Tile(i).m_strLine1, u"No device");
    // Ids 1, 2 and 1044 are the main template's Start All, Exit and Refresh buttons; with nothing
    // bound, only Start All is disabled.
    EXPECT_FALSE(window.IsItemEnabled(1));
    EXPECT_TRUE(window.IsItemEnabled(2));
    EXPECT_TRUE(window.IsItemEnabled(1044));
}

// One row of the parameterised test: marker and counter go into the first and fourth bytes of the
// burn record, and detail is the tile's expected second line.
struct BurnsLeftCase {
    uint8_t marker;
    uint8_t counter;
    std::u16string detail;
};

class RemainingBurns : public Discovery, public ::testing::WithParamInterface<BurnsLeftCase> {};

TEST_P(RemainingBurns, DetailLineShowsWhatTheRecordSays) {
    SimMouse& mouse = sim.AddIspMouse();
    // The version is set so the case without a count has a known value to show; m_timesLimited
    // must be 1 exactly when the marker is 'a'.
    mouse.SetVersion(0x0203);
    mouse.SetBurnRecord({GetParam().marker, 0, 0, GetParam().counter});
    Open();
    EXPECT_EQ(Tile(0).m_strLine2, GetParam().detail);
    EXPECT_EQ(dialog->m_timesLimited[0], GetParam().marker == 'a' ? 1 : 0);
}

// With marker 'a', 0x00 shows 8, 0x07 shows 5, 0x7F shows 1 and 0xFF shows 0. 0x05, whose set bits
// are not one run from bit 0, shows 0 rather than 6. Marker 0xFF shows the version instead of a
// count.
INSTANTIATE_TEST_SUITE_P(Records, RemainingBurns,
                         ::testing::Values(BurnsLeftCase{'a', 0x00, u"TimesLeft:8"},
                                           BurnsLeftCase{'a', 0x07, u"TimesLeft:5"},
                                           BurnsLeftCase{'a', 0x7F, u"TimesLeft:1"},
                                           BurnsLeftCase{'a', 0xFF, u"TimesLeft:0"},
                                           BurnsLeftCase{'a', 0x05, u"TimesLeft:0"},
                                           BurnsLeftCase{0xFF, 0x00, u"ISP Ver:0203"}));

TEST_F(Discovery, RemovalFreesTheSlotAndTheNextMouseTakesIt) {
    std::vector<SimMouse*> mice;
    for (int i = 0; i < 4; ++i) mice.push_back(&sim.AddIspMouse());
    Open();
    sim.PullOut(*mice[2]);
    Settle();
    // Slot 2 goes back to the blank white tile while slot 3 keeps its text, so the remaining slots
    // are not shifted down to close the gap.
    EXPECT_EQ(Tile(2).m_strLine1, u"No device");
    EXPECT_EQ(Tile(2).m_strLine2, u"");
    EXPECT_EQ(Tile(2).m_nState, TILE_WHITE);
    EXPECT_FALSE(Present(2));
    EXPECT_EQ(RunState(2), Unavailable);
    EXPECT_EQ(Tile(3).m_strLine1, u"Device4 Arrival");

    sim.AddIspMouse();
    Settle();
    // The fifth mouse takes the lowest free slot, 2, and so reads "Device3 Arrival".
    EXPECT_EQ(Tile(2).m_strLine1, u"Device3 Arrival");
    EXPECT_TRUE(Present(2));
    EXPECT_EQ(Buttons(), "1111");
}

TEST_F(Discovery, RefreshWithNothingChangedLeavesTheTiles) {
    sim.AddIspMouse();
    Open();
    dialog->m_tiles[0].SetLine1(u"marker");
    Click(1044);
    // Refresh finds the same mice and does not rewrite the tile, so the test's own text survives.
    EXPECT_EQ(Tile(0).m_strLine1, u"marker");
}

// With 17 mice all 16 slots fill and the last mouse stays unbound. Pulling mice[5] frees slot 5,
// Settle alone leaves it empty, and Refresh fills it with mice[16], whose data path the slot then
// holds.
TEST_F(Discovery, ASeventeenthMouseWaitsForAFreeSlot) {
    std::vector<SimMouse*> mice;
    for (int i = 0; i < 17; ++i) mice.push_back(&sim.AddIspMouse());
    Open();
    for (int i = 0; i < SlotCount; ++i) EXPECT_TRUE(Present(i)) << i;
    sim.PullOut(*mice[5]);
    Settle();
    EXPECT_FALSE(Present(5));
    Click(1044);  // Refresh binds the waiting mouse into the freed slot
    EXPECT_TRUE(Present(5));
    EXPECT_EQ(Tile(5).m_strLine1, u"Device6 Arrival");
    EXPECT_EQ(PathView(dialog->m_slotDataPath[5]), mice[16]->DataPath());
}

TEST_F(Discovery, ApplicationModeMouseIsSwitchedIntoItsLoaderAndBound) {
    SimMouse& mouse = sim.AddAppModeMouse();
    Open();
    Settle();
    // The application-mode mouse stays attached, ends in ISP mode and is bound to slot 0 like a
    // mouse found in its loader.
    EXPECT_TRUE(mouse.IsAttached());
    EXPECT_EQ(mouse.Mode(), device::sim::LoaderModel::Mode::Isp);
    EXPECT_TRUE(Present(0));
    EXPECT_EQ(Tile(0).m_strLine1, u"Device1 Arrival");
}

// Only F9 02 agrees to restart: F9 with anything else is a mouse that has not confirmed, and
// telling it to leave would take it off the line in an unknown state.
TEST_F(Discovery, AMouseThatAnswersF9ButNot02IsNotToldToLeave) {
    device::sim::SimMouseSettings settings;
    // The mouse answers the switch request with 0x03 instead of 02.
    settings.appSwitchAnswer = 0x03;
    SimMouse& mouse = sim.AddAppModeMouse(settings);
    Open();
    Settle();
    // An entry shorter than two bytes compares as 0, so only an entry whose second byte is 'u'
    // fails the check.
    for (const auto& entry : mouse.Trace()) EXPECT_NE(entry.bytes.size() > 1 ? entry.bytes[1] : 0, 'u');
    EXPECT_EQ(mouse.Mode(), device::sim::LoaderModel::Mode::Application);
    EXPECT_FALSE(Present(0));
}

// The switch is asked twice in one look at the mice: a mouse busy at the first request still
// goes into its loader (start-up looks twice anyway, so one look is taken here alone).
TEST_F(Discovery, ARefusedFirstSwitchRequestIsAskedAgain) {
    SimMouse& mouse = sim.AddAppModeMouse();
    // Its first 'I' request is refused.
    mouse.RefuseReport('I', 1);
    // Setting the application-mode ids by hand lets one EnumerateDevices call run alone, before
    // Open adds the start-up looks.
    dialog->m_vendorId = AppModeVendorId;
    dialog->m_productId = AppModeProductId;
    dialog->EnumerateDevices();
    int asks = 0, leaves = 0;
    for (const auto& entry : mouse.Trace()) {
        asks += entry.bytes.size() > 1 && entry.bytes[1] == 'I';
        leaves += entry.bytes.size() > 1 && entry.bytes[1] == 'u';
    }
    // One refusal plus one retry make two 'I' requests, and the mouse is told to leave exactly
    // once.
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(asks, 2);
    Open();
    Settle();
    EXPECT_EQ(mouse.Mode(), device::sim::LoaderModel::Mode::Isp);
    EXPECT_TRUE(Present(0));
}

TEST_F(Discovery, ADeviceThatAnswersIOtherwiseIsNotSentU) {
    // This device carries the application-mode ids on the vendor usage page but is not a simulated
    // mouse, so it must never be sent 'u' and must not be bound.
    SimMouse& device = sim.AddOtherDevice({AppModeVendorId, AppModeProductId, 1}, {VendorUsagePage, 9});
    Open();
    Settle();
    for (const auto& entry : device.Trace()) EXPECT_NE(entry.bytes.size() > 1 ? entry.bytes[1] : 0, 'u');
    EXPECT_FALSE(Present(0));
}

TEST_F(Discovery, IspInterfacesOfOtherLengthsAreIgnored) {
    device::sim::SimMouseSettings settings;
    // 64 instead of the 514 that ListedHid gives data interfaces, so the interface is skipped and
    // counts as no device.
    settings.dataReportLength = 64;
    sim.AddIspMouse(settings);
    Open();
    EXPECT_EQ(dialog->m_deviceCount.load(), 0);
    EXPECT_FALSE(Present(0));
}

TEST_F(Discovery, EveryArrivalFlipsTheToggleAndEveryChangeSetsTheButtons) {
    sim.AddIspMouse();
    Open();
    // One mouse at start-up leaves the toggle true; the arrival of an unrelated device flips it to
    // false.
    EXPECT_TRUE(dialog->m_arrivalToggle);
    sim.AddOtherDevice({0x1111, 0x2222, 1}, {0x0001, 8});
    Settle();
    EXPECT_FALSE(dialog->m_arrivalToggle);
    EXPECT_EQ(Buttons(), "1111");
}

// A HID system of fixed interfaces, to set up listings the simulated mice never produce.
class ListedHid : public device::IHidSystem {
public:
    // One listed interface: key serves as both the physical and the instance key, and length
    // becomes its report length in the caps.
    struct Entry {
        std::u16string path;
        std::string key;
        uint16_t length;
    };
    std::vector<Entry> entries;
    // Counts Open calls, so a test can prove that discovery worked from the listing alone.
    int opens = 0;

    // Every entry is reported with the ISP ids, version 0x0102 and the vendor usage page, with its
    // identity known, so only key and length tell entries apart.
    std::vector<device::HidInterfaceInfo> ListInterfaces() override {
        std::vector<device::HidInterfaceInfo> list;
        for (const Entry& e : entries) {
            device::HidInterfaceInfo info;
            info.path = e.path;
            info.physicalKey = e.key;
            info.instanceKey = e.key;
            info.identityKnown = true;
            info.attributes = {IspVendorId, IspProductId, 0x0102};
            info.caps = {VendorUsagePage, e.length};
            list.push_back(std::move(info));
        }
        return list;
    }
    // Returns a device only for a listed path; any other path gives nullptr.
    std::unique_ptr<device::IHidDevice> Open(std::u16string_view path) override {
        ++opens;
        for (const Entry& e : entries) {
            if (e.path == path) return std::make_unique<Device>(e.length);
        }
        return nullptr;
    }
    // Refuses the event sink; these tests scan by calling EnumerateDevices themselves.
    bool SetEventSink(device::HidEventSink) override { return false; }

private:
    // Matches the listing's attributes and caps, and every feature report fails, so nothing can be
    // sent to it or read from it.
    struct Device : device::IHidDevice {
        explicit Device(uint16_t length) : m_length(length) {}
        device::HidAttributes GetAttributes() override { return {IspVendorId, IspProductId, 0x0102}; }
        device::HidCaps GetCaps() override { return {VendorUsagePage, m_length}; }
        bool SetFeature(std::span<const uint8_t>) override { return false; }
        bool GetFeature(std::span<uint8_t>) override { return false; }
        uint16_t m_length;
    };
};

TEST(DiscoveryPairing, EntriesOfBothTablesBelongToOneMouse) {
    ListedHid hid;
    // Mouse A shows only its data interface so far; pairing by position would give A's data
    // interface B's command interface.
    hid.entries = {{u"/dev/hidraw0", "A", 514}, {u"/dev/hidraw1", "B", 514}, {u"/dev/hidraw2", "B", 6}};
    InitSlotState();
    CVQ18R406_MP_TOOLDlg dialog(hid);
    dialog.m_vendorId = AppModeVendorId;
    dialog.m_productId = AppModeProductId;
    // A has only its 514 interface so far, so B alone pairs, hidraw1 with hidraw2, and one mouse
    // is found.
    EXPECT_EQ(dialog.EnumerateDevices(), 1);
    EXPECT_EQ(PathView(dialog.m_foundDataPath[0]), u"/dev/hidraw1");
    EXPECT_EQ(PathView(dialog.m_foundCommandPath[0]), u"/dev/hidraw2");
    EXPECT_TRUE(PathView(dialog.m_foundDataPath[1]).empty());

    hid.entries.push_back({u"/dev/hidraw3", "A", 6});  // A's second interface arrives
    // A now has both interfaces and its data interface is listed first, so found slot 0 becomes A
    // and two mice are found.
    EXPECT_EQ(dialog.EnumerateDevices(), 2);
    EXPECT_EQ(PathView(dialog.m_foundDataPath[0]), u"/dev/hidraw0");
    EXPECT_EQ(PathView(dialog.m_foundCommandPath[0]), u"/dev/hidraw3");
    // Found from the listing alone: opening a node on every scan would stall the slots that
    // burn while a silent mouse holds the kernel's HID lock.
    EXPECT_EQ(hid.opens, 0);
}

TEST(DiscoveryPairing, BoundPathsAreComparedWithoutRegardToCase) {
    ListedHid hid;
    hid.entries = {{u"/dev/HIDRAW1", "B", 514}, {u"/dev/hidraw2", "B", 6}};
    InitSlotState();
    CVQ18R406_MP_TOOLDlg dialog(hid);
    // Slot 3 holds the path in lower case, while the listing gives it in upper case.
    CopyPath(dialog.m_slotDataPath[3], u"/dev/hidraw1");
    dialog.EnumerateDevices();
    dialog.BindFoundDevices();
    // No slot is marked present, so the listed mouse was not bound into any slot as a new mouse.
    for (int i = 0; i < SlotCount; ++i) EXPECT_EQ(slotPresent[i], 0) << i;
}

}  // namespace

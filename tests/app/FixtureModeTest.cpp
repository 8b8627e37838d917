// Fixture mode in the main dialog: a [Fixture] map in config.ini binds each mouse to its
// socket's tile, a mouse elsewhere is told about and left alone, a socket whose port has gone
// is told at start-up, the tiles carry their ports, and teaching writes the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "burn/SlotState.h"
#include "device/sim/SimMouse.h"
#include "firmware/FixtureConfig.h"
#include "platform/dialog/WindowMessages.h"
#include "platform/text/Text.h"
#include "res/MessageTable.h"
#include "support/PanelFixture.h"

using device::sim::SimMouse;
using device::sim::SimMouseSettings;

namespace {

SimMouseSettings OnPort(const std::string& port) {
    SimMouseSettings settings;
    settings.portPath = port;
    return settings;
}

class FixtureMode : public PanelFixture {
protected:
    std::u16string Tip(int slot) const { return window.GetItemToolTip(IDC_TILE_FIRST + slot); }
    // Every message box shown so far, one line each.
    std::string Boxes() const {
        std::string all;
        for (const auto& box : window.MessageBoxes()) all += text::ToUtf8(box.text) + "\n";
        return all;
    }
    int Count(const std::string& all, const std::string& part) const {
        int n = 0;
        for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
        return n;
    }
};

TEST_F(FixtureMode, MiceLandOnTheirSocketsTilesAndOnlyTheyAreBurned) {
    WriteConfig("[Fixture]\nSlot1=1-2.1\nSlot3 = 1-2.3\nSlot16=1-3.4\n");
    Open();
    EXPECT_EQ(Tip(0), u"Port 1-2.1");
    EXPECT_EQ(Tip(2), u"Port 1-2.3");
    EXPECT_EQ(Tip(1), u"");  // no socket: no port to show

    SimMouse& third = sim.AddIspMouse(OnPort("1-2.3"));
    Settle();
    SimMouse& sixteenth = sim.AddIspMouse(OnPort("1-3.4"));
    SimMouse& stray = sim.AddIspMouse(OnPort("1-7"));
    SimMouse& strayProduct = sim.AddAppModeMouse(OnPort("1-8"));
    Settle();
    EXPECT_TRUE(Present(2));
    EXPECT_TRUE(Present(15));
    EXPECT_FALSE(Present(0));
    EXPECT_FALSE(Present(1));
    EXPECT_EQ(Tile(2).m_strLine1, u"Device3 Arrival");
    EXPECT_EQ(Tile(15).m_strLine1, u"Device16 Arrival");
    // Each mouse outside the map is told once, with its port, however often the panel looks.
    Click(IDC_REFRESH);
    Settle();
    const std::string boxes = Boxes();
    EXPECT_EQ(Count(boxes, "USB port 1-7 "), 1) << boxes;
    EXPECT_EQ(Count(boxes, "USB port 1-8 "), 1) << boxes;

    Click(IDC_START_ALL);
    Settle();
    EXPECT_EQ(Tile(2).m_nState, TILE_GREEN);
    EXPECT_EQ(Tile(15).m_nState, TILE_GREEN);
    EXPECT_GT(third.BurnCount(), 0);
    EXPECT_GT(sixteenth.BurnCount(), 0);
    EXPECT_EQ(stray.ReportCount(), 0);
    EXPECT_EQ(strayProduct.ReportCount(), 0);

    // Plugged in again, the stray mouse is told about again.
    window.ClearMessageBoxes();
    sim.PullOut(stray);
    Settle();
    sim.PlugIn(stray);
    Settle();
    EXPECT_EQ(Count(Boxes(), "USB port 1-7 "), 1) << Boxes();
    EXPECT_EQ(stray.ReportCount(), 0);
}

TEST_F(FixtureMode, StartUpNamesSocketsWhosePortHasGoneAndEntriesThatAreNoPorts) {
    WriteConfig("[Fixture]\nSlot1=1-2.1\nSlot2=1-2.2\nSlot4=usb3\nSlot5=1-2.1\n");
    sim.SetStationPorts(std::set<std::string>{"1-2.1", "1-3.1"});
    Open();
    Settle();
    const std::string boxes = Boxes();
    EXPECT_NE(boxes.find("Slot 2: its socket's USB port 1-2.2 is not on this station"),
              std::string::npos)
        << boxes;
    EXPECT_NE(boxes.find("[Fixture] Slot4=usb3 is not a USB port"), std::string::npos) << boxes;
    EXPECT_NE(boxes.find("[Fixture] Slot5=1-2.1 is slot 1's port already"), std::string::npos)
        << boxes;
    EXPECT_EQ(Count(boxes, "is not on this station"), 1) << boxes;
    // One box for all of them.
    EXPECT_EQ(window.MessageBoxes().size(), 1u);
}

TEST_F(FixtureMode, AMapOfNothingButRefusedEntriesBindsNothing) {
    WriteConfig("[Fixture]\nSlot1=hub 2 port 1\n");
    Open();
    SimMouse& mouse = sim.AddIspMouse(OnPort("1-2.1"));
    Settle();
    EXPECT_FALSE(Present(0));
    EXPECT_EQ(mouse.ReportCount(), 0);
    EXPECT_EQ(Count(Boxes(), "is not a USB port"), 1) << Boxes();
    EXPECT_EQ(Count(Boxes(), "USB port 1-2.1 is not on a socket"), 1) << Boxes();
}

TEST_F(FixtureMode, WithoutAMapTheLowestFreeSlotBindsAndTheTileShowsTheMousesPort) {
    SimMouse& first = sim.AddIspMouse(OnPort("1-3.8"));
    Open();
    Settle();
    sim.AddIspMouse(OnPort("1-2.1"));
    Settle();
    EXPECT_EQ(Tile(0).m_strLine1, u"Device1 Arrival");
    EXPECT_EQ(Tip(0), u"Port 1-3.8");
    EXPECT_EQ(Tip(1), u"Port 1-2.1");
    sim.PullOut(first);
    Settle();
    EXPECT_EQ(Tip(0), u"");
    EXPECT_TRUE(window.MessageBoxes().empty()) << Boxes();
}

// Sixteen sockets taught from a shuffled plug order; the map saved is then the one a normal
// start binds by.
TEST_F(FixtureMode, TeachingSavesTheMapOnceEverySocketIsTaughtAndWritesNoMouse) {
    std::vector<std::string> ports;
    for (int i = 1; i <= 8; ++i) ports.push_back("1-2." + std::to_string(i));
    for (int i = 1; i <= 8; ++i) ports.push_back("1-3." + std::to_string(i));
    std::mt19937 rng(16);
    std::shuffle(ports.begin(), ports.end(), rng);
    WriteConfig("[Device]\nSerial number=77\n[Fixture]\nSlot1=9-9\n");

    dialog->m_teachSockets = SlotCount;
    Open();
    EXPECT_EQ(Tile(0).m_strLine1, u"Plug in now");
    EXPECT_EQ(Tile(0).m_nState, TILE_YELLOW);
    EXPECT_EQ(Tile(1).m_strLine1, u"Not taught");
    EXPECT_FALSE(window.IsItemEnabled(IDC_START_ALL));
    std::vector<SimMouse*> mice;
    bool saved = false;
    for (size_t k = 0; k < ports.size(); ++k) {
        mice.push_back(k % 2 ? &sim.AddAppModeMouse(OnPort(ports[k]))
                             : &sim.AddIspMouse(OnPort(ports[k])));
        Settle([&](uint32_t message) { saved = saved || message == WM_FIXTURE_SAVED; });
        EXPECT_EQ(Tile(static_cast<int>(k)).m_nState, TILE_GREEN);
        EXPECT_EQ(Tile(static_cast<int>(k)).m_strLine2, text::FromUtf8(ports[k]));
        EXPECT_EQ(Tip(static_cast<int>(k)), u"Port " + text::FromUtf8(ports[k]));
        if (k + 1 < ports.size()) {
            EXPECT_EQ(Text(IDC_START_ALL),
                      text::FormatText(u"Save map %d/16", {static_cast<long long>(k + 1)}));
        }
    }
    EXPECT_TRUE(saved);
    EXPECT_EQ(Text(IDC_START_ALL), u"Map saved");
    for (const SimMouse* mouse : mice) EXPECT_EQ(mouse->ReportCount(), 0);
    std::vector<std::string> problems;
    const device::FixtureMap map = ReadFixtureMap(temp / "config.ini", problems);
    for (int i = 0; i < SlotCount; ++i) EXPECT_EQ(map.m_slotPort[i], ports[i]) << i;
    EXPECT_TRUE(problems.empty());
    Close();
    EXPECT_EQ(StoredSerial(), "77");  // teaching leaves the serial numbers alone
}

TEST_F(FixtureMode, APartMapIsSavedWhenTheOperatorSaysSoAndASocketCanBeTaughtAgain) {
    dialog->m_teachSockets = SlotCount;
    Open();
    SimMouse& first = sim.AddIspMouse(OnPort("1-2.1"));
    Settle();
    sim.AddIspMouse(OnPort("1-2.5"));
    Settle();
    // The second socket was plugged wrongly: taught again from its tile.
    DoubleClickTile(1);
    EXPECT_EQ(Tile(1).m_strLine1, u"Plug in now");
    sim.AddIspMouse(OnPort("1-2.2"));
    Settle();
    // Plugging a taught socket's mouse again teaches nothing and says which socket it is.
    sim.PullOut(first);
    Settle();
    sim.PlugIn(first);
    Settle();
    EXPECT_NE(Boxes().find("USB port 1-2.1 is socket 1 already"), std::string::npos) << Boxes();
    EXPECT_EQ(Text(IDC_START_ALL), u"Save map 2/16");
    EXPECT_TRUE(window.IsItemEnabled(IDC_START_ALL));
    Click(IDC_START_ALL);
    EXPECT_EQ(Text(IDC_START_ALL), u"Map saved");
    EXPECT_FALSE(window.IsItemEnabled(IDC_START_ALL));
    std::vector<std::string> problems;
    const device::FixtureMap map = ReadFixtureMap(temp / "config.ini", problems);
    EXPECT_EQ(map.m_slotPort[0], "1-2.1");
    EXPECT_EQ(map.m_slotPort[1], "1-2.2");
    for (int i = 2; i < SlotCount; ++i) EXPECT_EQ(map.m_slotPort[i], "") << i;
    EXPECT_EQ(first.ReportCount(), 0);
}

}  // namespace

// Whole runs on simulated mice: Start All, the worker's burn, the tile, the counters, the
// serial numbers, the buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>

#include "burn/SlotState.h"
#include "burn/SlotWorker.h"
#include "firmware/InternalFirmware.h"
#include "platform/dialog/WindowMessages.h"
#include "platform/text/Text.h"
#include "support/PanelFixture.h"

using device::sim::FaultRepeat;
using device::sim::SimInterface;
using device::sim::SimMouse;

namespace {

class BurnFlow : public PanelFixture {
protected:
    // Start All, holding the worker at the n-th data block until the UI thread has run
    // onUiThread, then everything to the end.
    void StartAllHoldingAt(SimMouse& mouse, int block, const std::function<void()>& onUiThread) {
        constexpr uint32_t Held = dialog::WM_USER + 900;
        std::promise<void> handled;
        mouse.AtReport(
            'w', block,
            [&] {
                window.PostMessage(Held, 0, 0);
                handled.get_future().wait();
            },
            SimInterface::Data);
        Click(1);
        Settle([&](uint32_t message) {
            if (message != Held) return;
            onUiThread();
            handled.set_value();
        });
    }
};

std::vector<uint8_t> ExpectedImage() {
    auto image = BuildFirmwareImage();
    return std::vector<uint8_t>(image->begin(), image->end());
}

TEST_F(BurnFlow, OneMouseFromArrivalToGreen) {
    SimMouse& mouse = sim.AddIspMouse();
    Open();
    EXPECT_EQ(Tile(0).m_strLine1, u"Device1 Arrival");
    EXPECT_EQ(Tile(0).m_strLine2, u"ISP Ver:0102");
    EXPECT_EQ(Tile(0).m_nState, TILE_YELLOW);
    EXPECT_EQ(Buttons(), "1111");

    Click(1);
    EXPECT_EQ(Buttons(), "0000");
    Settle();

    EXPECT_EQ(Tile(0).m_strLine1, u"Successful");
    EXPECT_EQ(Tile(0).m_strLine2, u"SN:1H");
    EXPECT_EQ(Tile(0).m_nState, TILE_GREEN);
    EXPECT_EQ(Text(1033), u"1");
    EXPECT_EQ(Text(1034), u"0");
    EXPECT_EQ(RunState(0), Unavailable);
    EXPECT_EQ(Buttons(), "1011");  // 2025: nothing ready, so Start All stays off

    const std::vector<uint8_t> memory = mouse.Memory();
    const std::vector<uint8_t> image = ExpectedImage();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));
    const auto info = mouse.InfoBlock();
    EXPECT_EQ(info[4], 1);  // sensor setting 0 is sent as 1
    EXPECT_EQ(info[5], 0);
    EXPECT_EQ(info[6], 0x00);
    EXPECT_EQ(info[7], 0x01);
    EXPECT_EQ(mouse.BurnCount(), 1);

    // The mandated waits, all through the sleep seam.
    const std::vector<int> waits = sleeper.Requests();
    for (int wait : {2000, 200, 100, 10}) {
        EXPECT_NE(std::find(waits.begin(), waits.end(), wait), waits.end()) << wait;
    }
    EXPECT_EQ(sleeper.TotalMs(), 2000 + 200 + 100 + 100 + 10);
}

TEST_F(BurnFlow, ProgressTextsRunInSinglePrecision) {
    EXPECT_EQ(ProgressText(true, 1, 11776), u"Send data--4.35%");
    EXPECT_EQ(ProgressText(true, 2, 11776), u"Send data--8.70%");
    EXPECT_EQ(ProgressText(false, 23, 11776), u"Read data--100.00%");
}

struct FailureCase {
    const char* name;
    std::function<void(SimMouse&)> fault;
    std::u16string line1;
    bool erased;                // whether the mouse saw an erase before the run failed
    bool afterBinding = false;  // a fault binding itself would trip over
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class BurnFailure : public BurnFlow, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BurnFailure, ShowsTheStepRedCountsItAndLeavesTheSlotUnavailable) {
    const FailureCase& c = GetParam();
    SimMouse& mouse = sim.AddIspMouse();
    if (!c.afterBinding) c.fault(mouse);
    Open();
    if (c.afterBinding) c.fault(mouse);
    Click(1);
    Settle();

    EXPECT_EQ(Tile(0).m_strLine1, c.line1);
    EXPECT_EQ(Tile(0).m_nState, TILE_RED);
    EXPECT_EQ(Text(1033), u"0");
    EXPECT_EQ(Text(1034), u"1");
    EXPECT_EQ(RunState(0), Unavailable);
    EXPECT_EQ(mouse.EraseCount() > 0, c.erased);
    EXPECT_EQ(mouse.BurnCount(), 0);
    // Serial numbers move on whatever the result.
    EXPECT_EQ(slotSerial[0], 2);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BurnFailure,
    ::testing::Values(
        FailureCase{"open", [](SimMouse& m) { m.RefuseOpen(SimInterface::Data); },
                    u"Open device fail", false, true},
        FailureCase{"no_burns_left", [](SimMouse& m) { m.SetLimited(true, 8); }, u"Left Num 0",
                    false},
        FailureCase{"erase", [](SimMouse& m) { m.RefuseReport('E', 1); }, u"Erase fail", false},
        FailureCase{"five_writes", [](SimMouse& m) { m.RefuseReport('W', 1, FaultRepeat::Always); },
                    u"Send data fail", true},
        FailureCase{"ten_read_backs",
                    [](SimMouse& m) { m.CorruptReadBack(100, 0x01, FaultRepeat::Always); },
                    u"Read back fail", true},
        FailureCase{"lost_block0_repeat",
                    [](SimMouse& m) { m.LoseBlock0Repeat(FaultRepeat::Always); }, u"Read back fail",
                    true},
        FailureCase{
            "info_block",
            [](SimMouse& m) { m.RefuseReport('w', 1, FaultRepeat::Always, SimInterface::Command); },
            u"Burn fail", true},
        FailureCase{"burn_command", [](SimMouse& m) { m.RefuseReport('U', 1); }, u"Burn fail",
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

struct RetryCase {
    const char* name;
    char letter;  // the set-up that starts each attempt: 'W' writes, 'R' reads back
    int refused;  // the first n set-ups are refused, each once
    bool green;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

class BurnRetries : public BurnFlow, public ::testing::WithParamInterface<RetryCase> {};

// A brief USB fault costs an attempt, not the mouse: five writes, ten read-backs.
TEST_P(BurnRetries, RideOutAsManyFaultsAsTheyAllow) {
    const RetryCase& c = GetParam();
    SimMouse& mouse = sim.AddIspMouse();
    Open();
    for (int n = 1; n <= c.refused; ++n)
        mouse.RefuseReport(c.letter, n, FaultRepeat::Once, SimInterface::Command);
    Click(1);
    Settle();
    EXPECT_EQ(Tile(0).m_nState, c.green ? TILE_GREEN : TILE_RED)
        << text::ToUtf8(Tile(0).m_strLine1);
    int refusedAttempts = 0;
    for (const auto& entry : mouse.Trace()) {
        // The image's set-ups start at address 0; the information block's at 0xFF80.
        refusedAttempts += entry.where == SimInterface::Command && !entry.accepted &&
                           entry.direction == device::sim::ReportDirection::Set &&
                           entry.bytes[1] == c.letter && entry.bytes[2] == 0 && entry.bytes[3] == 0;
    }
    EXPECT_EQ(refusedAttempts, c.refused);
}

INSTANTIATE_TEST_SUITE_P(Attempts, BurnRetries,
                         ::testing::Values(RetryCase{"four_refused_writes", 'W', 4, true},
                                           RetryCase{"five_refused_writes", 'W', 5, false},
                                           RetryCase{"nine_refused_read_backs", 'R', 9, true},
                                           RetryCase{"ten_refused_read_backs", 'R', 10, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BurnFlow, ButtonsWhileASlotRunsAndWhenNothingIsReady) {
    SimMouse& mouse = sim.AddIspMouse();
    Open();
    StartAllHoldingAt(mouse, 2, [&] {
        EXPECT_EQ(Buttons(), "0000");
        // Any device change recomputes them: still nothing but the tiles while one burns.
        sim.AddOtherDevice({0x1111, 0x2222, 1}, {0x0001, 8});
        auto posted = window.WaitPosted(std::chrono::seconds(5));
        ASSERT_TRUE(posted.has_value());
        dialog->WindowProc(posted->message, posted->wParam, posted->lParam);
        EXPECT_EQ(Buttons(), "0000");
    });
    EXPECT_EQ(Buttons(), "1011");
    sim.AddOtherDevice({0x1111, 0x2223, 1}, {0x0001, 8});
    Settle();
    EXPECT_EQ(Buttons(), "1011");  // the finished slot is not ready: Start All stays off
}

// The information block's own 'W' set-up refused: the data reports after it would land in
// whatever transfer the loader still has open (the image's, at 0x200), so the run must end
// "Burn fail", never green over a mouse without its number.
TEST_F(BurnFlow, ARefusedInformationBlockSetUpIsABurnFail) {
    SimMouse& mouse = sim.AddIspMouse();
    Open();
    mouse.RefuseReport('W', 3, FaultRepeat::Once, SimInterface::Command);  // image, repeat, block
    Click(1);
    Settle();
    EXPECT_EQ(Tile(0).m_strLine1, u"Burn fail");
    EXPECT_EQ(Tile(0).m_nState, TILE_RED);
    EXPECT_EQ(mouse.BurnCount(), 0);
    const std::vector<uint8_t> memory = mouse.Memory();
    const std::vector<uint8_t> image = ExpectedImage();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin())) << "image overwritten";
}

TEST_F(BurnFlow, NoBurnsLeftFailsBeforeAnythingIsErased) {
    SimMouse& mouse = sim.AddIspMouse();
    mouse.SetLimited(true, 8);
    Open();
    EXPECT_EQ(Tile(0).m_strLine2, u"TimesLeft:0");
    Click(1);
    Settle();
    EXPECT_EQ(Tile(0).m_strLine1, u"Left Num 0");
    EXPECT_EQ(Tile(0).m_strLine2, u"");
    EXPECT_EQ(mouse.EraseCount(), 0);
}

TEST_F(BurnFlow, DoubleClickStopsARunningSlotWhichCanStartAgain) {
    SimMouse& mouse = sim.AddIspMouse();
    Open();
    StartAllHoldingAt(mouse, 3, [&] { DoubleClickTile(0); });

    EXPECT_EQ(Tile(0).m_strLine1, u"Stop");
    EXPECT_EQ(Tile(0).m_nState, TILE_YELLOW);
    EXPECT_EQ(RunState(0), Ready);
    EXPECT_EQ(Text(1034), u"0");
    EXPECT_EQ(slotSerial[0], 2);   // a stopped job still advances the numbers
    EXPECT_EQ(Buttons(), "1111");  // 2026: a slot is ready
    // No report reached the mouse after the stop: three blocks only.
    int dataWrites = 0;
    for (const auto& entry : mouse.Trace()) {
        dataWrites +=
            entry.where == SimInterface::Data && entry.bytes.size() > 1 && entry.bytes[1] == 'w';
    }
    EXPECT_EQ(dataWrites, 3);

    DoubleClickTile(0);  // start it again
    Settle();
    EXPECT_EQ(Tile(0).m_strLine1, u"Successful");
    EXPECT_EQ(Tile(0).m_strLine2, u"SN:2H");
}

TEST_F(BurnFlow, ARestartBeforeTheStoppedRunHasEndedBurnsTheMouseOnce) {
    SimMouse& mouse = sim.AddIspMouse();
    Open();
    StartAllHoldingAt(mouse, 3, [&] {
        DoubleClickTile(0);  // stop...
        DoubleClickTile(0);  // ...and start again before the stopped run has wound down
    });
    EXPECT_EQ(Tile(0).m_strLine1, u"Successful");
    EXPECT_EQ(Tile(0).m_strLine2, u"SN:2H");  // the stopped run took number 1
    EXPECT_EQ(mouse.BurnCount(), 1);
    EXPECT_EQ(Text(1033), u"1");
    EXPECT_EQ(RunState(0), Unavailable);
    EXPECT_EQ(Buttons(), "1011");
}

TEST_F(BurnFlow, AFailedEraseStageDoesNotStartTheNextMouseInItsSlot) {
    WriteConfig("[Firmware]\nCheckIsp=1\n");
    SimMouse& first = sim.AddIspMouse();
    first.RefuseReport('E', 1);
    Open();
    Click(1);
    Settle();
    EXPECT_EQ(Tile(0).m_strLine1, u"Erase fail");
    EXPECT_EQ(Tile(0).m_nState, TILE_RED);
    EXPECT_EQ(Text(1034), u"0");  // an erase stage's failure is counted but not yet shown
    sim.PullOut(first);
    Settle();

    SimMouse& next = sim.AddIspMouse();
    next.SetLimited(true, 8);
    sim.AddOtherDevice({0x1111, 0x2222, 1}, {0x0001, 8});  // arrivals do not start it either
    Settle();
    EXPECT_EQ(RunState(0), Ready);
    EXPECT_EQ(next.EraseCount(), 0);
    EXPECT_EQ(Tile(0).m_strLine1, u"Device1 Arrival");
    EXPECT_EQ(Tile(0).m_strLine2, u"TimesLeft:0");
}

TEST_F(BurnFlow, MousePulledOutMidWriteFailsThatSlotOnly) {
    SimMouse& pulled = sim.AddIspMouse();
    SimMouse& other = sim.AddIspMouse();
    Open();
    pulled.DisconnectAfterReports(6);  // 'E', 'W' set-up and four blocks
    Click(1);
    // Let the workers finish before the UI sees the removal, to look at the failed tile.
    while (RunState(0) == Running || RunState(1) == Running) std::this_thread::yield();
    EXPECT_EQ(Tile(0).m_strLine1, u"Send data fail");
    EXPECT_EQ(Tile(0).m_nState, TILE_RED);
    Settle();
    EXPECT_FALSE(Present(0));
    EXPECT_EQ(RunState(0), Unavailable);
    EXPECT_EQ(Tile(0).m_strLine1, u"No device");
    EXPECT_EQ(Tile(1).m_strLine1, u"Successful");
    EXPECT_EQ(other.BurnCount(), 1);
    EXPECT_EQ(Text(1033), u"1");
    EXPECT_EQ(Text(1034), u"1");
}

TEST_F(BurnFlow, SixteenAtOnceGetSerialsOneToSixteenAndTheNextStartContinues) {
    std::vector<SimMouse*> mice;
    for (int i = 0; i < 16; ++i) mice.push_back(&sim.AddIspMouse());
    Open();
    EXPECT_EQ(dialog->m_deviceCount.load(), 16);
    Click(1);
    Settle();
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(Tile(i).m_nState, TILE_GREEN) << i;
        EXPECT_EQ(Tile(i).m_strLine2, text::FormatText(u"SN:%xH", {static_cast<long long>(i + 1)}));
        const auto info = mice[i]->InfoBlock();
        EXPECT_EQ(info[6] << 8 | info[7], i + 1) << i;
    }
    EXPECT_EQ(Text(1033), u"16");
    EXPECT_EQ(Text(1034), u"0");
    // Saved as soon as slot 0 moved on, before any window closes.
    EXPECT_EQ(StoredSerial(), "17") << ReadConfig();
    Close();
    EXPECT_EQ(StoredSerial(), "17") << ReadConfig();
}

TEST_F(BurnFlow, AMouseReburnedInAnotherSlotNeverMeetsItsNumberAfterARestart) {
    sim.AddIspMouse();
    SimMouse& second = sim.AddIspMouse();
    Open();
    Click(1);
    Settle();  // slot 1 took 1, slot 2 took 2; they now hold 3 and 4
    sim.PullOut(second);
    Settle();
    sim.PlugIn(second);  // back into slot 2, and burned there once more
    Settle();
    DoubleClickTile(1);
    Settle();
    EXPECT_EQ(Tile(1).m_strLine2, u"SN:4H");
    Close();
    // Slot 1 holds 3, but slot 2 of the next start (base + 1) must not hand out 4 again.
    EXPECT_EQ(StoredSerial(), "5") << ReadConfig();
}

TEST_F(BurnFlow, AFourthMouseTakingSlot0sNextNumberRaisesTheStoredOne) {
    for (int i = 0; i < 3; ++i) sim.AddIspMouse();
    Open();
    Click(1);
    Settle();  // 1, 2, 3; slot 1 now holds 4
    sim.AddIspMouse();
    Settle();
    Click(1);
    Settle();
    EXPECT_EQ(Tile(3).m_strLine2, u"SN:4H");
    Close();
    EXPECT_EQ(StoredSerial(), "5") << ReadConfig();
}

TEST_F(BurnFlow, SerialIncreaseOffKeepsTheNumbers) {
    sim.AddIspMouse();
    Open();
    dialog->m_serialIncrease = 0;
    Click(1);
    Settle();
    EXPECT_EQ(Tile(0).m_strLine2, u"SN:1H");
    EXPECT_EQ(slotSerial[0], 1);
}

TEST_F(BurnFlow, TwoStageUpdateRunsToGreenWithoutTheOperator) {
    WriteConfig("[Firmware]\nCheckIsp=1\nISPPath=/line/isp.hex\n");
    device::sim::SimMouseSettings settings;
    settings.returnDelayMs = -1;  // comes back when the test plugs it in
    SimMouse& mouse = sim.AddIspMouse(settings);
    mouse.LeaveAfterErase();
    Open();
    EXPECT_EQ(Text(1101), u"ISP Path:/line/isp.hex");
    Click(1);
    Settle();
    // Between the stages: erased, away, the tile waiting in yellow.
    EXPECT_EQ(Tile(0).m_strLine1, u"继续升级中...");
    EXPECT_EQ(Tile(0).m_nState, TILE_YELLOW);
    EXPECT_EQ(dialog->m_burnActive[0].load(), 1);
    EXPECT_EQ(Text(1033), u"0");
    sim.PlugIn(mouse);
    Settle();
    EXPECT_EQ(Tile(0).m_strLine1, u"Successful");
    EXPECT_EQ(Tile(0).m_nState, TILE_GREEN);
    EXPECT_EQ(mouse.EraseCount(), 2);
    EXPECT_EQ(mouse.BurnCount(), 1);
    EXPECT_EQ(Text(1033), u"1");
    EXPECT_EQ(Text(1034), u"0");
    EXPECT_EQ(dialog->m_ispMode[0].load(), 0);
    EXPECT_EQ(dialog->m_burnActive[0].load(), 0);
}

TEST_F(BurnFlow, TwoStageUpdateCompletesAfterALoneArrival) {
    // A mouse switched out of its product firmware brings one arrival, then two: the stage
    // must not depend on arrivals coming in pairs.
    WriteConfig("[Firmware]\nCheckIsp=1\n");
    Open();
    device::sim::SimMouseSettings settings;
    settings.returnDelayMs = 0;
    SimMouse& mouse = sim.AddAppModeMouse(settings);
    Settle();
    ASSERT_TRUE(Present(0));
    mouse.SetReturnDelayMs(-1);
    mouse.LeaveAfterErase();
    Click(1);
    Settle();
    EXPECT_EQ(Tile(0).m_strLine1, u"继续升级中...");
    sim.PlugIn(mouse);
    Settle();
    EXPECT_EQ(Tile(0).m_strLine1, u"Successful");
    EXPECT_EQ(mouse.BurnCount(), 1);
}

TEST_F(BurnFlow, AnUnrelatedArrivalDoesNotStopANormalBurn) {
    SimMouse& mouse = sim.AddIspMouse();
    std::promise<void> arrivalsHandled;
    int handled = 0;
    mouse.AtReport(
        'w', 5,
        [&] {
            // Two arrivals: the second is the one on which waiting slots are resumed.
            sim.AddOtherDevice({0x1234, 0x5678, 1}, {0x0001, 8});
            sim.AddOtherDevice({0x1234, 0x5679, 1}, {0x0001, 8});
            arrivalsHandled.get_future().wait();
        },
        SimInterface::Data);
    Open();
    Click(1);
    Settle([&](uint32_t message) {
        if (message == dialog::WM_DEVICECHANGE && ++handled == 2) arrivalsHandled.set_value();
    });
    EXPECT_EQ(Tile(0).m_strLine1, u"Successful");
}

}  // namespace

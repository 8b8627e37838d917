// The automation in front of the main dialog: unattended starts, the exit when done, and
// the hook that runs just before the dialog closes.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/AutoRunHandler.h"
#include "burn/SlotState.h"
#include "platform/dialog/WindowMessages.h"
#include "support/PanelFixture.h"

using namespace dialog;

namespace {

class AutoRun : public PanelFixture {
protected:
    void Open(const AutoRunOptions& options) {
        handler = std::make_unique<AutoRunHandler>(*dialog, options);
        handler->OnAttach(&window);
        handler->WindowProc(WM_INITDIALOG, 0, 0);
    }
    // Plays the UI thread through the handler until nothing runs and nothing is posted.
    void Pump() {
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + seconds(60);
        while (steady_clock::now() < deadline) {
            if (auto posted = window.WaitPosted(milliseconds(20))) {
                if (posted->message == WM_COMMAND && CommandControlId(posted->wParam) == IDC_EXIT)
                    ++exitsPosted;
                handler->WindowProc(posted->message, posted->wParam, posted->lParam);
                continue;
            }
            bool running = false;
            for (int i = 0; i < SlotCount; ++i) running = running || RunState(i) == Running;
            if (running) continue;
            sim.WaitForReturns();
            if (auto posted = window.WaitPosted(milliseconds(50))) {
                if (posted->message == WM_COMMAND && CommandControlId(posted->wParam) == IDC_EXIT)
                    ++exitsPosted;
                handler->WindowProc(posted->message, posted->wParam, posted->lParam);
                continue;
            }
            return;
        }
        FAIL() << "the panel did not settle";
    }

    std::unique_ptr<AutoRunHandler> handler;
    int exitsPosted = 0;
};

TEST_F(AutoRun, UnattendedStartsEachBoundMouseOnceAndTheNextOneOnItsSlot) {
    device::sim::SimMouse& first = sim.AddIspMouse();
    sim.AddIspMouse();
    AutoRunOptions options;
    options.startEachWhenBound = true;
    Open(options);
    EXPECT_EQ(RunState(0), Running);  // bound at start-up: started without Start All
    EXPECT_EQ(RunState(1), Running);
    Pump();
    EXPECT_EQ(Tile(0).m_nState, TILE_GREEN);
    EXPECT_EQ(Tile(1).m_nState, TILE_GREEN);
    EXPECT_EQ(handler->StartedSlots(), 2);

    // A rescan finds the finished mice again: they are not burned a second time.
    handler->WindowProc(WM_COMMAND, MakeCommandParam(IDC_REFRESH, BN_CLICKED), 0);
    Pump();
    EXPECT_EQ(handler->StartedSlots(), 2);
    EXPECT_EQ(Text(IDC_SUCCESS_COUNT), u"2");

    // The first mouse is pulled and another plugged in: that one is burned on the freed slot.
    sim.PullOut(first);
    Pump();
    sim.AddIspMouse();
    Pump();
    EXPECT_EQ(handler->StartedSlots(), 3);
    EXPECT_EQ(Tile(0).m_nState, TILE_GREEN);
    EXPECT_EQ(Text(IDC_SUCCESS_COUNT), u"3");
    EXPECT_TRUE(handler->AllStartedSucceeded());
}

// A run that burned nothing (no mouse was ever bound) did not succeed: a line script must not
// count it as a clean run.
TEST_F(AutoRun, ARunThatStartedNothingIsNoCleanRun) {
    AutoRunOptions options;
    options.startEachWhenBound = true;
    Open(options);
    Pump();
    EXPECT_EQ(handler->StartedSlots(), 0);
    EXPECT_FALSE(handler->AllStartedSucceeded());
}

TEST_F(AutoRun, UnattendedLeavesAStoppedSlotToTheOperator) {
    sim.AddIspMouse();
    AutoRunOptions options;
    options.startEachWhenBound = true;
    Open(options);
    ASSERT_EQ(RunState(0), Running);
    // The operator stops it: it stays stopped until someone starts it again.
    handler->WindowProc(
        WM_LBUTTONDBLCLK, 0,
        MakePointParam((dialog->m_tileRect[0].left + dialog->m_tileRect[0].right) / 2,
                       (dialog->m_tileRect[0].top + dialog->m_tileRect[0].bottom) / 2));
    Pump();
    EXPECT_EQ(RunState(0), Ready);
    EXPECT_EQ(handler->StartedSlots(), 1);
}

// The second stage of an update starts on its own when the mouse comes back; stopped by the
// operator, it stays stopped like any other run, though its mouse has just been bound anew.
TEST_F(AutoRun, UnattendedLeavesAStoppedSecondStageToTheOperator) {
    WriteConfig("[Firmware]\nCheckIsp=1\n");
    device::sim::SimMouseSettings settings;
    settings.returnDelayMs = -1;  // comes back when the test plugs it in
    device::sim::SimMouse& mouse = sim.AddIspMouse(settings);
    mouse.LeaveAfterErase();
    AutoRunOptions options;
    options.startEachWhenBound = true;
    Open(options);
    Pump();
    ASSERT_EQ(Tile(0).m_strLine1, u"继续升级中...");
    ASSERT_EQ(mouse.EraseCount(), 1);

    std::promise<void> reached;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    mouse.AtReport('E', 1, [&] {
        reached.set_value();
        released.wait();
    });
    std::future<void> atErase = reached.get_future();
    sim.PlugIn(mouse);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (atErase.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the second stage never started";
        if (auto posted = window.WaitPosted(std::chrono::milliseconds(20)))
            handler->WindowProc(posted->message, posted->wParam, posted->lParam);
    }
    ASSERT_EQ(RunState(0), Running);
    handler->WindowProc(
        WM_LBUTTONDBLCLK, 0,
        MakePointParam((dialog->m_tileRect[0].left + dialog->m_tileRect[0].right) / 2,
                       (dialog->m_tileRect[0].top + dialog->m_tileRect[0].bottom) / 2));
    release.set_value();
    Pump();
    EXPECT_EQ(RunState(0), Ready);
    EXPECT_EQ(mouse.EraseCount(), 2) << "the stopped second stage was started again";
    EXPECT_EQ(mouse.BurnCount(), 0);
    EXPECT_EQ(handler->StartedSlots(), 1);
}

TEST_F(AutoRun, ExitWhenDoneAfterUnattendedRunsAndTheHookRunsOnceBeforeExit) {
    sim.AddIspMouse();
    sim.AddIspMouse();
    int hooks = 0;
    AutoRunOptions options;
    options.startEachWhenBound = true;
    options.exitWhenDone = true;
    options.beforeExit = [&] { ++hooks; };
    Open(options);
    Pump();
    EXPECT_EQ(exitsPosted, 1);
    EXPECT_EQ(hooks, 1);  // the posted Exit reached the handler
    handler->WindowProc(WM_COMMAND, MakeCommandParam(IDC_EXIT, BN_CLICKED), 0);
    EXPECT_EQ(hooks, 1);
}

// A run counts as clean only when nothing failed: a mouse the operator had to start again
// after a failure is not hidden by the success that followed.
TEST_F(AutoRun, AFailureRepairedByTheOperatorIsStillNoCleanRun) {
    device::sim::SimMouse& good = sim.AddIspMouse();
    device::sim::SimMouse& bad = sim.AddIspMouse();
    (void)good;
    bad.RefuseReport('E', 1);
    AutoRunOptions options;
    options.startWhenBound = 2;
    Open(options);
    Pump();
    ASSERT_EQ(Tile(1).m_nState, TILE_RED);
    // Out and in again, and started by hand.
    sim.PullOut(bad);
    Pump();
    sim.PlugIn(bad);
    Pump();
    ASSERT_EQ(RunState(1), Ready);
    handler->WindowProc(
        WM_LBUTTONDBLCLK, 0,
        MakePointParam((dialog->m_tileRect[1].left + dialog->m_tileRect[1].right) / 2,
                       (dialog->m_tileRect[1].top + dialog->m_tileRect[1].bottom) / 2));
    Pump();
    ASSERT_EQ(Tile(1).m_nState, TILE_GREEN);
    EXPECT_EQ(Text(IDC_SUCCESS_COUNT), u"2");
    EXPECT_FALSE(handler->AllStartedSucceeded());
}

TEST_F(AutoRun, TheHookRunsWhenTheOperatorPressesExit) {
    int hooks = 0;
    AutoRunOptions options;
    options.beforeExit = [&] { ++hooks; };
    Open(options);
    EXPECT_EQ(hooks, 0);
    handler->WindowProc(WM_COMMAND, MakeCommandParam(IDC_EXIT, BN_CLICKED), 0);
    EXPECT_EQ(hooks, 1);
}

}  // namespace

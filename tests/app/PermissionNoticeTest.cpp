// The window's notice of a mouse the operator may not open: shown once per run, on the UI
// thread, whatever thread reports it and however many nodes fail.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/PermissionNotice.h"
#include "platform/dialog/WindowMessages.h"
#include "support/RecordingWindow.h"

namespace {

// Next handler behind PermissionNotice: keeps the window it was attached to and every message
// passed on to it.
struct CountingHandler : dialog::IDialogHandler {
    void OnAttach(dialog::IDialogWindow* attached) override { window = attached; }
    intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t) override {
        messages.push_back(message);
        // 7 marks this handler's answer, so a test can tell that PermissionNotice hands back
        // exactly what the next handler returned.
        return 7;
    }
    dialog::IDialogWindow* window = nullptr;
    std::vector<uint32_t> messages;
};

// Nine reports, eight of them from worker threads, must only queue a message. The one box appears
// when PumpPosted delivers it, names the first node, and a report after it adds no box.
TEST(PermissionNotice, ManyReportsFromWorkerThreadsShowOneBoxNamingTheFirstNode) {
    RecordingWindow window;
    window.SetTitle(u"Station 3");
    CountingHandler next;
    PermissionNotice notice(next);
    notice.OnAttach(&window);
    EXPECT_EQ(next.window, &window);

    notice.Report("/dev/hidraw4");
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back(
            [&notice, i] { notice.Report("/dev/hidraw" + std::to_string(10 + i)); });
    }
    // Joined before checking, so all eight reports are in and none may have drawn a box on a
    // worker thread.
    for (std::thread& worker : workers) worker.join();
    EXPECT_TRUE(window.MessageBoxes().empty()) << "shown only on the UI thread, from the queue";

    window.PumpPosted(notice);
    notice.Report("/dev/hidraw20");  // a mouse plugged in later
    window.PumpPosted(notice);

    const auto boxes = window.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The caption is the window title set above.
    EXPECT_EQ(boxes[0].caption, u"Station 3");
    EXPECT_EQ(boxes[0].flags, dialog::MB_ICONERROR);
    EXPECT_NE(boxes[0].text.find(u"/dev/hidraw4"), std::u16string::npos);
    EXPECT_NE(boxes[0].text.find(u"README, section \"Access to the mice (udev rule)\""),
              std::u16string::npos);
    EXPECT_TRUE(next.messages.empty()) << "the notice's own message is not passed on";
}

// No window exists at Report, so the notice must keep the report and post it once OnAttach gives
// it one.
TEST(PermissionNotice, AReportBeforeTheWindowExistsIsShownOnceItDoes) {
    RecordingWindow window;
    CountingHandler next;
    PermissionNotice notice(next);
    notice.Report("/dev/hidraw0");
    notice.OnAttach(&window);
    window.PumpPosted(notice);
    EXPECT_EQ(window.MessageBoxes().size(), 1u);
}

TEST(PermissionNotice, PassesEverythingElseOnAndIsSilentAfterTheWindowCloses) {
    RecordingWindow window;
    CountingHandler next;
    PermissionNotice notice(next);
    notice.OnAttach(&window);
    // Both messages go through to next and come back with its 7; WM_DESTROY also ends any later
    // notice.
    EXPECT_EQ(notice.WindowProc(dialog::WM_COMMAND, 1, 0), 7);
    EXPECT_EQ(notice.WindowProc(dialog::WM_DESTROY, 0, 0), 7);
    EXPECT_EQ(next.messages, (std::vector<uint32_t>{dialog::WM_COMMAND, dialog::WM_DESTROY}));

    notice.Report("/dev/hidraw0");
    // Zero messages delivered after the window closed, so the report above draws nothing.
    EXPECT_EQ(window.PumpPosted(notice), 0);
    EXPECT_TRUE(window.MessageBoxes().empty());
}

}  // namespace

// What the program warned about as it started reaches the window once it is up.
#include <gtest/gtest.h>

#include <vector>

#include "app/StartupWarnings.h"
#include "platform/dialog/WindowMessages.h"
#include "support/RecordingWindow.h"

namespace {

// Next handler returning 5, so the test sees StartupWarnings hand back the next handler's result;
// records every message passed on.
struct Passing : dialog::IDialogHandler {
    void OnAttach(dialog::IDialogWindow*) override {}
    intptr_t WindowProc(uint32_t message, uintptr_t, intptr_t) override {
        messages.push_back(message);
        return 5;
    }
    std::vector<uint32_t> messages;
};

// The box waits until WM_INITDIALOG has been handled and its posted message delivered. All
// warnings share one box, joined by a newline.
TEST(StartupWarnings, EveryWarningInOneBoxOnceTheWindowIsUp) {
    RecordingWindow window;
    window.SetTitle(u"MP Tool");
    Passing next;
    StartupWarnings warnings(next, {u"placeholder image", u"test vendor id"});
    warnings.OnAttach(&window);
    EXPECT_EQ(warnings.WindowProc(dialog::WM_INITDIALOG, 0, 0), 5);
    EXPECT_TRUE(window.MessageBoxes().empty()) << "not before the window is up";
    // Delivers by hand what WM_INITDIALOG posted, standing in for the message loop.
    for (const auto& posted : window.TakePosted())
        warnings.WindowProc(posted.message, posted.wParam, posted.lParam);
    const auto boxes = window.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"placeholder image\ntest vendor id");
    EXPECT_EQ(boxes[0].caption, u"Warning");
    EXPECT_EQ(boxes[0].flags, dialog::MB_ICONWARNING);
    // Only WM_INITDIALOG reached next; the posted WM_STARTUP_WARNINGS is consumed by
    // StartupWarnings.
    EXPECT_EQ(next.messages, std::vector<uint32_t>{dialog::WM_INITDIALOG});

    warnings.WindowProc(WM_STARTUP_WARNINGS, 0, 0);  // once only
    EXPECT_EQ(window.MessageBoxes().size(), 1u);
}

// With an empty list nothing is even posted, so no box can follow.
TEST(StartupWarnings, NoneNoBox) {
    RecordingWindow window;
    Passing next;
    StartupWarnings warnings(next, {});
    warnings.OnAttach(&window);
    warnings.WindowProc(dialog::WM_INITDIALOG, 0, 0);
    EXPECT_TRUE(window.TakePosted().empty());
}

}  // namespace

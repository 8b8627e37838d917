// The generic template builder and the window's behaviour towards its handler, on the real
// dialog templates.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <thread>

#include "ProcessEvents.h"
#include "TileHandler.h"
#include "platform/qt/QtDialogWindow.h"
#include "platform/qt/QtRunDialog.h"
#include "res/DialogTemplates.h"

using namespace dialog;

namespace {

// Both events are sent synchronously, so the target has handled the press and the release before
// this returns. text carries the typed character for keys that insert one.
void SendKey(QWidget* target, int key, const QString& text = QString()) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

// Pixels as the templates were drawn, whatever the test screen's size.
QtDialogOptions AtDesignScale() {
    QtDialogOptions options;
    // With 1.5 pixels per dialog unit, the main template comes out 806 x 650 pixels, which the
    // size checks below expect.
    options.unitScale = 1.5;
    return options;
}

// A window built from a template, attached to its handler as Run would, not yet shown.
struct Built {
    // The handler is attached only after the window exists, since OnAttach is given the window.
    explicit Built(const DialogTemplate& t, const QtDialogOptions& options = AtDesignScale())
        : window(t, handler, options) {
        handler.OnAttach(&window);
    }
    void Show() {
        window.Widget()->show();
        // Waits for the native window to be exposed, up to the default three seconds. The extra
        // processEvents lets the paints queued by the exposure run.
        ProcessEventsUntil([this] { return window.Widget()->windowHandle()->isExposed(); });
        QCoreApplication::processEvents();
    }
    // Declared before window so that it is constructed first: the window's constructor takes a
    // reference to it.
    TileHandler handler;
    QtDialogWindow window;
};

// Keeps only the recorded WM_COMMAND messages whose wParam carries the given notification code,
// and returns their control ids in the order they arrived.
std::vector<int> CommandsOf(const TileHandler& handler, uint16_t notification) {
    std::vector<int> ids;
    for (const auto& m : handler.Commands())
        if (CommandNotification(m.wParam) == notification)
            ids.push_back(CommandControlId(m.wParam));
    return ids;
}

}  // namespace

TEST(QtDialogWindow, BuildsEveryControlAtOneAndAHalfPixelsPerUnit) {
    for (const DialogTemplate* t :
         {&AboutDialogTemplate, &MainDialogTemplate, &SettingDialogTemplate}) {
        SCOPED_TRACE(t->id);
        Built built(*t);
        size_t widgets = 0;
        for (const ControlTemplate& c : t->controls) {
            // Every control counts once and a tab control twice. Controls with id -1 still count
            // as widgets but have no id to look up.
            widgets += c.kind == ControlKind::TabControl ? 2 : 1;  // tab row and page frame
            if (c.id == -1) continue;
            EXPECT_NE(built.window.Control(c.id), nullptr) << c.id;
        }
        EXPECT_EQ(built.window.Widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(),
                  static_cast<qsizetype>(widgets));
        EXPECT_EQ(built.window.Widget()->size(),
                  QSize(built.window.UnitsToPixels(t->cx), built.window.UnitsToPixels(t->cy)));
    }
    // Each slot tile is 132 x 125 pixels, for example 33..165 by 107..232 for slot 1.
    EXPECT_EQ(Built(MainDialogTemplate).window.Widget()->size(), QSize(806, 650));

    struct Case {
        const DialogTemplate* dialogTemplate;
        int id;
        Rect pixels;
    };
    const Case cases[] = {
        {&MainDialogTemplate, 1000, {33, 107, 165, 232}},   // slot 1, top-left
        {&MainDialogTemplate, 1004, {33, 236, 165, 361}},   // slot 5 starts the second row
        {&MainDialogTemplate, 1015, {459, 494, 591, 619}},  // slot 16, bottom-right
        {&MainDialogTemplate, 1, {656, 432, 751, 474}},
        {&SettingDialogTemplate, 1050, {99, 102, 165, 123}},   // Win1 field in the Serial row
        {&SettingDialogTemplate, 1067, {170, 107, 182, 119}},  // its "H"
        {&SettingDialogTemplate, 1066, {26, 132, 56, 144}},    // "Win1" label of the grid
        {&SettingDialogTemplate, 1065, {333, 189, 378, 207}},  // Win16's edit
        {&SettingDialogTemplate, 1097, {381, 192, 393, 204}},  // Win16's "H"
    };
    for (const Case& c : cases) {
        Built built(*c.dialogTemplate);
        Rect expected = c.pixels;
        // A text static too low for one line of its font grows downwards to that line.
        if (auto* label = qobject_cast<QLabel*>(built.window.Control(c.id)))
            expected.bottom =
                std::max(expected.bottom, expected.top + label->fontMetrics().height());
        EXPECT_EQ(built.window.GetItemRect(c.id), expected) << c.id;
    }
}

TEST(QtDialogWindow, ATilesToolTipIsTheWidgetsOwn) {
    Built built(MainDialogTemplate);
    // An empty tooltip clears it, and a tile that never had one reports an empty string.
    built.window.SetItemToolTip(1006, u"Port 1-2.7");
    EXPECT_EQ(built.window.Control(1006)->toolTip(), QString("Port 1-2.7"));
    EXPECT_EQ(built.window.GetItemToolTip(1006), u"Port 1-2.7");
    EXPECT_EQ(built.window.GetItemToolTip(1005), u"");
    built.window.SetItemToolTip(1006, u"");
    EXPECT_TRUE(built.window.Control(1006)->toolTip().isEmpty());
}

TEST(QtDialogWindow, TemplateTextsAndStatesAsStored) {
    struct Case {
        const DialogTemplate* dialogTemplate;
        int id;
        std::u16string text;
        bool visible;
        bool enabled;
    };
    const Case cases[] = {
        {&MainDialogTemplate, 1000, u"1", true, true},
        {&MainDialogTemplate, 1015, u"16", true, true},
        {&MainDialogTemplate, 1016, u"設置", false, true},
        {&MainDialogTemplate, 1101, u"ISP路径：", false, true},
        {&MainDialogTemplate, 1027, u"英語", true, true},
        {&MainDialogTemplate, 1021, u"設置信息", true, true},
        {&SettingDialogTemplate, 1019, u"固件選擇", true, false},
        {&SettingDialogTemplate, 1049, u"", true, false},
        {&SettingDialogTemplate, 1041, u"", false, true},
        {&SettingDialogTemplate, 1094, u"Win15", true, true},
        {&SettingDialogTemplate, 1095, u"H", true, true},
        {&AboutDialogTemplate, 1, u"确定", true, true},
    };
    for (const Case& c : cases) {
        Built built(*c.dialogTemplate);
        EXPECT_EQ(built.window.GetItemText(c.id), c.text) << c.id;
        EXPECT_EQ(built.window.IsItemVisible(c.id), c.visible) << c.id;
        EXPECT_EQ(built.window.IsItemEnabled(c.id), c.enabled) << c.id;
    }
    EXPECT_EQ(Built(SettingDialogTemplate).window.GetTitle(), u"設置");
}

// A warning is shown on the window without holding it up: an automated run, or the operator's
// Start All, goes on while it is open.
TEST(QtDialogWindow, AWarningIsShownWithoutWaiting) {
    // The window is neither shown nor attached. MessageBox still returns IDOK at once while the
    // box stays open as a non-modal child of the window, which is why findChildren finds it.
    TileHandler handler;
    QtDialogWindow window(MainDialogTemplate, handler, QtDialogOptions{});
    EXPECT_EQ(window.MessageBox(u"placeholder image", u"MP Tool", dialog::MB_ICONWARNING),
              dialog::IDOK);
    const auto boxes = window.Widget()->findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("placeholder image"));
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Warning);
    EXPECT_FALSE(boxes[0]->isModal());
}

TEST(QtDialogWindow, RadioButtonsOfTheGroupClearEachOther) {
    Built built(MainDialogTemplate);
    // Checking from the program sends no command; only the click below is recorded, as one
    // BN_CLICKED for 1026. The click also clears 1025.
    built.window.CheckItem(1025, true);
    static_cast<QAbstractButton*>(built.window.Control(1026))->click();
    EXPECT_FALSE(built.window.IsItemChecked(1025));
    EXPECT_TRUE(built.window.IsItemChecked(1026));
    EXPECT_FALSE(built.window.IsItemChecked(1027));
    EXPECT_EQ(CommandsOf(built.handler, BN_CLICKED), std::vector<int>{1026});

    built.window.CheckItem(1026, false);  // the program may clear the checked one
    EXPECT_FALSE(built.window.IsItemChecked(1026));
}

TEST(QtDialogWindow, EnterClicksTheDefaultButtonOnlyWhileItIsEnabled) {
    Built built(SettingDialogTemplate);
    built.Show();
    QWidget* edit = built.window.Control(1050);
    edit->setFocus();
    // Return in an edit clicks the default button IDOK. The window is shown first so that the edit
    // can hold the focus.
    SendKey(edit, Qt::Key_Return);
    EXPECT_EQ(CommandsOf(built.handler, BN_CLICKED), std::vector<int>{IDOK});

    built.window.EnableItem(IDOK, false);
    edit->setFocus();
    SendKey(edit, Qt::Key_Return);
    // With IDOK disabled, the second Return adds nothing, so the list still holds a single IDOK.
    EXPECT_EQ(CommandsOf(built.handler, BN_CLICKED), std::vector<int>{IDOK});
}

TEST(QtDialogWindow, EditReportsEveryChangeAndLimitsOnlyTyping) {
    Built built(SettingDialogTemplate);
    built.Show();
    auto changes = [&] { return CommandsOf(built.handler, EN_CHANGE).size(); };

    built.window.SetItemText(1050, u"12");
    built.window.SetItemText(1050, u"12");  // the same text again is still a change
    // Each SetItemText notifies, even when the text does not change.
    EXPECT_EQ(changes(), 2u);

    built.window.SetLimitText(1050, 4);
    QWidget* edit = built.window.Control(1050);
    edit->setFocus();
    // From "12" with a limit of 4, "3" and "4" are accepted and "5" is refused. That makes two
    // more changes, 4 in all.
    for (QChar c : QStringLiteral("345")) SendKey(edit, Qt::Key_unknown, QString(c));
    EXPECT_EQ(built.window.GetItemText(1050), u"1234");
    EXPECT_EQ(changes(), 4u);

    built.window.SetItemText(1050, u"123456");  // the program is not limited
    EXPECT_EQ(built.window.GetItemText(1050), u"123456");
    SendKey(edit, Qt::Key_unknown, QStringLiteral("7"));
    EXPECT_EQ(built.window.GetItemText(1050), u"123456");
    SendKey(edit, Qt::Key_Backspace);
    EXPECT_EQ(built.window.GetItemText(1050), u"12345");
    // The program's set counts once and the backspace once. The refused "7" adds nothing: 4 + 1 +
    // 1 = 6.
    EXPECT_EQ(changes(), 6u);
}

TEST(QtDialogWindow, ComboAndTabSelectionsNotifyOnlyOperatorChanges) {
    Built built(SettingDialogTemplate);
    for (const char16_t* item : {u"0", u"90", u"180", u"270"})
        built.window.AddComboItem(1049, item);
    // The combo reports -1 until something is selected, and GetItemText then returns the selected
    // item's text.
    EXPECT_EQ(built.window.GetComboSelection(1049), -1);
    built.window.SetComboSelection(1049, 2);
    EXPECT_EQ(built.window.GetComboSelection(1049), 2);
    EXPECT_EQ(built.window.GetItemText(1049), u"180");

    built.window.AddTabItem(1018, u"Firmware");
    built.window.AddTabItem(1018, u"設備");
    EXPECT_EQ(built.window.GetTabSelection(1018), 0);
    built.window.SetTabSelection(1018, 1);
    EXPECT_EQ(built.window.GetTabSelection(1018), 1);
    // Selections made by the program send no notification.
    EXPECT_TRUE(built.handler.Commands().empty());

    // setCurrentIndex on the tab bar and an emitted activated signal stand in for the operator's
    // clicks. Each must give exactly one selection-change command.
    static_cast<QTabBar*>(built.window.Control(1018))->setCurrentIndex(0);  // as a click does
    emit static_cast<QComboBox*>(built.window.Control(1049))->activated(1);
    EXPECT_EQ(CommandsOf(built.handler, TCN_SELCHANGE), std::vector<int>{1018});
    EXPECT_EQ(CommandsOf(built.handler, CBN_SELCHANGE), std::vector<int>{1049});
}

TEST(QtDialogWindow, EscapeAndCloseEndWithCancelUnlessCancelIsDisabledOrHandled) {
    struct Case {
        const char* name;
        const DialogTemplate* dialogTemplate;
        bool disableExit;     // on WM_INITDIALOG
        int handlerEndsWith;  // on IDCANCEL; 0 = leaves it to the default
        int expectedResult;
        size_t expectedCancels;
    };
    // Escape and close both go through IDCANCEL. In the first case Escape ends the run, so the
    // later close adds no second BN_CLICKED. With Exit disabled, neither sends a command, the
    // window stays visible, and onShown ends the run with 7.
    const Case cases[] = {
        {"default cancel", &AboutDialogTemplate, false, 0, IDCANCEL, 1},
        {"handler ends otherwise", &MainDialogTemplate, false, 42, 42, 1},
        {"Exit disabled", &MainDialogTemplate, true, 0, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TileHandler handler;
        handler.react = [&](uint32_t message, uintptr_t wParam, intptr_t) {
            if (message == WM_INITDIALOG && c.disableExit)
                handler.window->EnableItem(IDCANCEL, false);
            if (message == WM_COMMAND && CommandControlId(wParam) == IDCANCEL && c.handlerEndsWith)
                handler.window->EndDialog(c.handlerEndsWith);
        };
        QtDialogOptions options;
        options.onShown = [](QtDialogWindow& window) {
            SendKey(window.Widget(), Qt::Key_Escape);
            window.Widget()->close();
            // Ends the run when neither of the two did.
            if (window.Widget()->isVisible()) window.EndDialog(7);
        };
        EXPECT_EQ(QtRunDialog(*c.dialogTemplate, handler, options), c.expectedResult);
        EXPECT_EQ(CommandsOf(handler, BN_CLICKED).size(), c.expectedCancels);
        ASSERT_FALSE(handler.messages.empty());
        EXPECT_EQ(handler.messages.front().message, WM_INITDIALOG);
        // Whatever ends the run, the handler first sees WM_INITDIALOG and last WM_DESTROY.
        EXPECT_EQ(handler.messages.back().message, WM_DESTROY);
    }
}

TEST(QtDialogWindow, ModalChildIsOwnedByTheWindowAndReturnsItsResult) {
    TileHandler main;
    TileHandler about;
    QWidget* childParent = nullptr;
    about.react = [&](uint32_t message, uintptr_t wParam, intptr_t) {
        if (message == WM_INITDIALOG) {
            auto* child = static_cast<QtDialogWindow*>(about.window);
            childParent = child->Widget()->parentWidget();
            // The operator presses OK once the box is up.
            QTimer::singleShot(0, child->Widget(), [child] {
                static_cast<QAbstractButton*>(child->Control(IDOK))->click();
            });
        }
        if (message == WM_COMMAND && CommandControlId(wParam) == IDOK)
            about.window->EndDialog(IDOK);
    };
    int childResult = -1;
    QtDialogOptions options;
    options.onShown = [&](QtDialogWindow& window) {
        // RunModalChild blocks until the child ends, then returns the child's result. The main run
        // is ended with 5 afterwards.
        childResult = window.RunModalChild(AboutDialogTemplate, about);
        window.EndDialog(5);
    };
    QWidget* mainWidget = nullptr;
    main.react = [&](uint32_t message, uintptr_t, intptr_t) {
        if (message == WM_INITDIALOG)
            mainWidget = static_cast<QtDialogWindow*>(main.window)->Widget();
    };

    EXPECT_EQ(QtRunDialog(MainDialogTemplate, main, options), 5);
    EXPECT_EQ(childResult, IDOK);
    EXPECT_EQ(childParent, mainWidget);
    std::vector<uint32_t> childMessages;
    for (const auto& m : about.messages)
        if (m.message != WM_CTLCOLORSTATIC) childMessages.push_back(m.message);
    const std::vector<uint32_t> expected{WM_INITDIALOG, WM_COMMAND, WM_DESTROY};
    EXPECT_EQ(childMessages, expected);
}

TEST(QtDialogWindow, ScreenshotHookWritesTheWindowWhenItsConditionHolds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TileHandler handler;
    int polls = 0;
    QtDialogOptions options = AtDesignScale();
    options.screenshotPath = dir.filePath(QStringLiteral("main.png"));
    options.screenshotPollMs = 5;
    // The condition is polled every 5 ms and holds on the third poll. The window is then written
    // to the file and, with endAfterScreenshot, the run ends with IDCANCEL.
    options.screenshotWhen = [&] { return ++polls == 3; };
    options.endAfterScreenshot = true;
    EXPECT_EQ(QtRunDialog(MainDialogTemplate, handler, options), IDCANCEL);
    EXPECT_EQ(polls, 3);
    const QImage shot(options.screenshotPath);
    // The picture is the whole window at design scale, the same 806 x 650 as the built widget.
    EXPECT_EQ(shot.size(), QSize(806, 650));
}

TEST(QtDialogWindow, TilesShowTheirSlotNumberOverEveryState) {
    struct Case {
        int slot;
        int32_t state;
        QRgb colour;
    };
    const Case cases[] = {{0, TILE_WHITE, 0xFFFFFFFF},
                          {1, TILE_YELLOW, 0xFFFFFF00},
                          {2, TILE_GREEN, 0xFF00FF00},
                          {3, TILE_RED, 0xFFFF0000},
                          {15, 9, 0xFFFF0000}};
    Built built(MainDialogTemplate);
    for (const Case& c : cases) {
        // States and texts are set before the first show, so the first paint already has them.
        // State 9 is outside the named states and is expected to draw red.
        built.handler.tiles[c.slot].SetState(c.state);
        built.handler.tiles[c.slot].SetLine1(u"No device");
    }
    built.Show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        const QImage image = built.window.Control(1000 + c.slot)->grab().toImage();
        EXPECT_EQ(image.pixel(40, 25), c.colour);
        bool captionInk = false;
        // Any pixel with a grey level under 100 in the tile's top-left 14 x 20 pixels counts as
        // caption ink.
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 14; ++x) captionInk |= qGray(image.pixel(x, y)) < 100;
        EXPECT_TRUE(captionInk) << "slot number at the top-left";
    }
}

TEST(QtDialogWindow, DoubleClicksOnTilesAndBackgroundReachTheDialog) {
    Built built(MainDialogTemplate);
    built.Show();
    const Rect tile = built.window.GetItemRect(1005);
    const QPoint points[] = {QPoint(tile.left + 50, tile.top + 60), QPoint(8, 8)};
    for (QPoint point : points) {
        QMouseEvent event(QEvent::MouseButtonDblClick, point,
                          built.window.Widget()->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // Sent to the native window rather than to a widget, so the event is routed like real
        // input to whatever lies under the point. Both hits are expected in the dialog's
        // coordinates, the tile's one included.
        QCoreApplication::sendEvent(built.window.Widget()->windowHandle(), &event);
    }
    std::vector<std::pair<int, int>> clicks;
    for (const auto& m : built.handler.messages)
        if (m.message == WM_LBUTTONDBLCLK)
            clicks.emplace_back(PointParamX(m.lParam), PointParamY(m.lParam));
    const std::vector<std::pair<int, int>> expected{{tile.left + 50, tile.top + 60}, {8, 8}};
    EXPECT_EQ(clicks, expected);
}

TEST(QtDialogWindow, PostsAndRepaintsFromAnotherThreadArriveOnTheUiThread) {
    Built built(MainDialogTemplate);
    built.Show();
    // Waits the full 100 ms, since the condition is always false, so the initial paints are over
    // before the baseline count is taken.
    ProcessEventsUntil([] { return false; }, 100);  // first paints done
    const int paintsBefore = built.handler.Count(WM_CTLCOLORSTATIC, 1003);
    constexpr uint32_t Private = WM_USER + 1001;

    std::thread worker([&] {
        built.handler.tiles[3].SetLine1(u"Erasing...");
        built.handler.tiles[3].InvalidateStatusLine();
        built.window.PostMessage(Private, 11, 22);
    });
    worker.join();
    // The post only queues the message; it is handled once the UI thread's event loop runs.
    EXPECT_EQ(built.handler.Count(Private, 22), 0) << "delivered later, not on the worker";

    ProcessEventsUntil([&] { return built.handler.Count(Private, 22) == 1; });
    ProcessEventsUntil([&] { return built.handler.Count(WM_CTLCOLORSTATIC, 1003) > paintsBefore; });
    for (const auto& m : built.handler.messages) {
        // Every recorded message, the posted one and the repaint included, was handled on the
        // test's own thread.
        EXPECT_EQ(m.thread, std::this_thread::get_id());
        if (m.message == Private) {
            EXPECT_EQ(m.wParam, 11u);
        }
    }
    EXPECT_EQ(built.handler.Count(Private, 22), 1);
    EXPECT_GT(built.handler.Count(WM_CTLCOLORSTATIC, 1003), paintsBefore);
}

TEST(QtDialogWindow, EnterNeverPressesExitAndReachesStartAllOnceItIsEnabled) {
    // The window opens with Start All disabled (no mouse yet), as a line station starts.
    TileHandler handler;
    handler.react = [&](uint32_t message, uintptr_t, intptr_t) {
        if (message == WM_INITDIALOG) handler.window->EnableItem(IDOK, false);
    };
    QtDialogOptions options = AtDesignScale();
    // With Exit never pressed by Enter, the focus does not start on it even though Start All is
    // disabled. The first Enter therefore does nothing.
    options.enterNeverPressesIds = {IDCANCEL};
    std::vector<std::string> focusSeen;
    options.onShown = [&](QtDialogWindow& window) {
        QWidget* dialog = window.Widget();
        dialog->activateWindow();
        ProcessEventsUntil([dialog] { return dialog->isActiveWindow(); });
        ProcessEventsUntil([] { return false; }, 50);  // the toolkit hands the focus out
        auto pressEnter = [dialog] {
            // Through the window, so it reaches whichever widget has the focus.
            SendKey(reinterpret_cast<QWidget*>(dialog->windowHandle()), Qt::Key_Return);
        };
        auto focusIs = [&window](int id) {
            return QApplication::focusWidget() == window.Control(id);
        };
        focusSeen.push_back(focusIs(IDCANCEL) ? "exit" : "not exit");
        pressEnter();  // nothing to start, and the tool stays open

        window.EnableItem(IDOK, true);  // a mouse was bound
        focusSeen.push_back(focusIs(IDOK) ? "start all" : "elsewhere");
        // Enabling Start All moves the focus to it, and this Enter clicks it.
        pressEnter();

        window.Control(IDCANCEL)->setFocus();  // the operator tabbed to Exit
        // Even with the focus on Exit, Enter clicks Start All again. This gives {IDOK, IDOK}, and
        // the window is still open for EndDialog(3).
        pressEnter();
        if (dialog->isVisible()) window.EndDialog(3);
    };
    EXPECT_EQ(QtRunDialog(MainDialogTemplate, handler, options), 3);
    EXPECT_EQ(focusSeen, (std::vector<std::string>{"not exit", "start all"}));
    EXPECT_EQ(CommandsOf(handler, BN_CLICKED), (std::vector<int>{IDOK, IDOK}));
}

TEST(QtRunDialog, TerminationSignalsCloseTheWindowAsExitDoesEvenWhileItIsDisabled) {
    struct Case {
        const char* name;
        int signal;
        bool aboutBoxOpen;
    };
    const Case cases[] = {{"SIGTERM", SIGTERM, false},
                          {"SIGINT", SIGINT, false},
                          {"SIGHUP", SIGHUP, false},
                          {"SIGTERM over a modal child", SIGTERM, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct sigaction before {};
        // A null new action only reads the current disposition, so it can be compared after the
        // run.
        sigaction(c.signal, nullptr, &before);
        TileHandler handler;
        TileHandler about;
        handler.react = [&](uint32_t message, uintptr_t, intptr_t) {
            if (message == WM_INITDIALOG) handler.window->EnableItem(IDCANCEL, false);  // burning
        };
        QtDialogOptions options = AtDesignScale();
        options.closeOnSignals = true;
        int childResult = -1;
        options.onShown = [&](QtDialogWindow& window) {
            // Ends the run if the signal did not.
            QTimer::singleShot(5000, window.Widget(), [&window] { window.EndDialog(99); });
            if (c.aboutBoxOpen) {
                // Raised from a timer so that it arrives while RunModalChild is blocking in the
                // child's loop. The child must then end with IDCANCEL as well.
                QTimer::singleShot(50, [&c] { raise(c.signal); });
                childResult = window.RunModalChild(AboutDialogTemplate, about);
            } else {
                raise(c.signal);
            }
        };
        EXPECT_EQ(QtRunDialog(MainDialogTemplate, handler, options), IDCANCEL);
        // The signal produces exactly one IDCANCEL click, even though the handler disabled Exit on
        // WM_INITDIALOG.
        EXPECT_EQ(CommandsOf(handler, BN_CLICKED), std::vector<int>{IDCANCEL});
        EXPECT_EQ(handler.messages.back().message, WM_DESTROY);
        if (c.aboutBoxOpen) {
            EXPECT_EQ(childResult, IDCANCEL);
        }
        struct sigaction after {};
        sigaction(c.signal, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << "the previous handler is back";
    }
}

// What the desktop front end adds to a dialog template: the icon, the larger control font
// and which controls get it, the system-menu item, the buttons Enter must never press, and
// hooks for a scripted run.
#pragma once

#include <QFont>
#include <QIcon>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QtDialogWindow;

struct QtDialogOptions {
    // Window icon, also shown by Icon controls; empty = appicon::MakeAppIcon().
    QIcon windowIcon;
    // Font of the controls in controlFontIds; none = qtfonts::ControlFont(). Every other
    // control uses the template's font.
    std::optional<QFont> controlFont;
    std::vector<int> controlFontIds;
    // The one item of the background's context menu, sent as WM_SYSCOMMAND systemMenuCommand;
    // empty = no menu.
    std::u16string systemMenuText;
    uint32_t systemMenuCommand = 0x0010;
    // Push buttons Enter never presses, even with the focus on them; the window also keeps
    // the focus off them when it opens and when its default button becomes enabled, so
    // Enter reaches the default button (the main window's Exit: an operator's Enter must
    // never close the tool).
    std::vector<int> enterNeverPressesIds;
    // Pixels per dialog unit; none = the largest at which the window fits its screen, at
    // most dialogscale::PreferredUnitScale. Set it where a picture must not depend on the
    // screen.
    std::optional<double> unitScale;

    // QtRunDialog only. SIGINT, SIGTERM and SIGHUP close the window as its cancel command
    // does, even while that button is disabled, instead of ending the process there and then.
    bool closeOnSignals = false;
    // QtRunDialog only. Called once on the UI thread when the window is on screen and the
    // event loop runs (a scripted run starts from here).
    std::function<void(QtDialogWindow&)> onShown;
    // Called once the dialog has ended (WM_DESTROY handled), while the window still exists:
    // the caller stops threads of its own that could still make it post.
    std::function<void()> beforeWindowGoes;
    // When screenshotPath is set: the window is rendered to that PNG file once
    // screenshotWhen returns true (polled on the UI thread every screenshotPollMs; no
    // condition = as soon as it is shown), and then ended with IDCANCEL if
    // endAfterScreenshot.
    QString screenshotPath;
    std::function<bool()> screenshotWhen;
    int screenshotPollMs = 100;
    bool endAfterScreenshot = false;
};

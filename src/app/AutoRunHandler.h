// The program's automation: stands between the window and the main dialog, presses Start
// All once the expected number of mice is bound, or (unattended) starts each newly bound
// mouse as soon as it is ready, and presses Exit once every started slot has finished (a
// two-stage update counts as finished after its second stage). The dialog itself behaves
// exactly as it does for an operator.
#pragma once

#include <functional>

#include "app/CVQ18R406_MP_TOOLDlg.h"

struct AutoRunOptions {
    int startWhenBound = 0;  // 0: never press Start All
    // Start every mouse once, when it is bound and ready: a slot whose run ended (or was
    // stopped) is left alone until its mouse is pulled and another one is bound there.
    bool startEachWhenBound = false;
    bool exitWhenDone = false;
    // Teaching a fixture: press Exit once the map is saved.
    bool exitWhenTaught = false;
    // Runs once just before the dialog closes through Exit (or the window's close), e.g. a
    // screenshot of the finished panel.
    std::function<void()> beforeExit;
};

class AutoRunHandler : public dialog::IDialogHandler {
public:
    AutoRunHandler(CVQ18R406_MP_TOOLDlg& dialog, AutoRunOptions options);

    void OnAttach(dialog::IDialogWindow* window) override;
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    int StartedSlots() const { return m_started; }
    // Every started slot ended with success (and at least one was started).
    bool AllStartedSucceeded() const;
    bool FixtureSaved() const { return m_fixtureSaved; }

private:
    int BoundReadySlots() const;
    bool Finished() const;
    void StartNewlyBound();

    CVQ18R406_MP_TOOLDlg& m_dialog;
    AutoRunOptions m_options;
    dialog::IDialogWindow* m_window = nullptr;
    int m_started = 0;
    bool m_exitRequested = false;
    bool m_beforeExitDone = false;
    bool m_fixtureSaved = false;
    // Unattended: the slot was bound since it last ran, so its mouse is still to be started.
    bool m_armed[SlotCount] = {};
    bool m_present[SlotCount] = {};
};

// The program's unattended mode: stands between the window and the main dialog, presses
// Start All once the expected number of mice is bound, and presses Exit once every started
// slot has finished (a two-stage update counts as finished after its second stage). The
// dialog itself behaves exactly as it does for an operator.
#pragma once

#include <functional>

#include "app/CVQ18R406_MP_TOOLDlg.h"

struct AutoRunOptions {
    int startWhenBound = 0;     // 0: never press Start All
    bool exitWhenDone = false;
    std::function<void()> beforeExit;  // e.g. a screenshot of the finished panel
};

class AutoRunHandler : public dialog::IDialogHandler {
public:
    AutoRunHandler(CVQ18R406_MP_TOOLDlg& dialog, AutoRunOptions options);

    void OnAttach(dialog::IDialogWindow* window) override;
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    int StartedSlots() const { return m_started; }
    // Every started slot ended with success (and at least one was started).
    bool AllStartedSucceeded() const;

private:
    int BoundReadySlots() const;
    bool Finished() const;

    CVQ18R406_MP_TOOLDlg& m_dialog;
    AutoRunOptions m_options;
    dialog::IDialogWindow* m_window = nullptr;
    int m_started = 0;
    bool m_exitRequested = false;
};

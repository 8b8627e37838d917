// The About box (template 100): nothing to exchange; OK or Cancel closes it.
#pragma once

#include "platform/dialog/DialogWindow.h"

class CAboutDlg : public dialog::IDialogHandler {
public:
    void OnAttach(dialog::IDialogWindow* window) override { m_window = window; }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

private:
    dialog::IDialogWindow* m_window = nullptr;
};

/*
 * Prepares the shared slot state, then runs the main dialog modally and returns its result.
 */
#include "app/CVQ18R406_MP_TOOLApp.h"

#include "burn/SlotState.h"

int CVQ18R406_MP_TOOLApp::InitInstance(device::IHidSystem& hid, const ModalRunner& runModal) {
    InitSlotState();
    CVQ18R406_MP_TOOLDlg dialog(hid);
    // The dialog's destructor, on leaving this scope, stops its slot workers.
    return runModal(dialog);
}

int CVQ18R406_MP_TOOLApp::ExitInstance() { return 0; }

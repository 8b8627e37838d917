// The application object: prepares the shared slot state, runs the main dialog modally
// through whichever front end the program chose, and ends when the dialog closes.
#pragma once

#include <functional>

#include "app/CVQ18R406_MP_TOOLDlg.h"
#include "device/Hid.h"

class CVQ18R406_MP_TOOLApp {
public:
    // runModal shows the dialog (desktop window or terminal) and returns when it has closed.
    using ModalRunner = std::function<int(CVQ18R406_MP_TOOLDlg& dialog)>;

    // Returns what runModal returned.
    int InitInstance(device::IHidSystem& hid, const ModalRunner& runModal);
    int ExitInstance();
};

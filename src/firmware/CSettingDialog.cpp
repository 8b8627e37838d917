// Placeholder until the settings dialog lands: the Settings button is hidden by default.
#include "app/CVQ18R406_MP_TOOLDlg.h"

void CVQ18R406_MP_TOOLDlg::OnSettings() {}

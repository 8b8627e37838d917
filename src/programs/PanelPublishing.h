// The station's side of the line page: what the panel shows, published into the station's
// own record file by a thread of its own (record/StationPanelPublisher), read from the
// dialog's tiles and counters without ever waiting for the UI thread.
#pragma once

#include <memory>

#include "record/RecordSettings.h"
#include "record/StationPanelPublisher.h"

class CVQ18R406_MP_TOOLDlg;

// Starts publishing; the publisher must end (be destroyed) before the dialog does.
std::unique_ptr<record::StationPanelPublisher> StartPanelPublishing(
    CVQ18R406_MP_TOOLDlg& dialog, const record::RecordSettings& settings);

// The production record the slot workers write: a row before anything is sent to a mouse,
// completed after the job. Installed by the program; with none installed (tests of the burn
// alone) jobs run unrecorded.
#pragma once

#include <memory>
#include <string>

#include "record/ProductionRecord.h"

void SetProductionRecord(std::shared_ptr<record::IProductionRecord> productionRecord);
std::shared_ptr<record::IProductionRecord> ProductionRecord();

// One line on stderr per kind of failure for the whole session: a server that is down fails
// every slot that needs it, and the operator needs the reason once, not sixteen times a round.
// Returns true when this call printed it.
bool ReportRecordFailure(const std::string& kind, const std::string& reason);

// The USB port a mouse sits on ("1-2.3") from its attachment key, for the record; the key as
// it stands when it names no port.
std::string UsbPortOf(const std::string& attachment);

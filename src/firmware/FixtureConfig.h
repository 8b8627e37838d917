// The fixture map in config.ini: section "Fixture", keys "Slot1" ... "Slot16", each the USB
// port of that slot's socket ("1-2.3"); an empty or missing key leaves the slot out. No key
// at all: no fixture, mice bind to the lowest free slot.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "device/FixtureMap.h"

// Reads the map. An entry that is not a USB port path, or names a port an earlier slot has
// already, is left out, and problems gets one line for it, for the operator.
device::FixtureMap ReadFixtureMap(const std::filesystem::path& config,
                                  std::vector<std::string>& problems);

// Writes all sixteen keys, the slots the map leaves out as empty values. The old entries are
// cleared first, so a save that fails half-way leaves only ports of the new map (a subset),
// never a mix of two fixtures. false, with LastProfileError's reason in error, when a write
// failed.
bool WriteFixtureMap(const std::filesystem::path& config, const device::FixtureMap& map,
                     std::string& error);

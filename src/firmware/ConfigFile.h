// Where config.ini lives and the reads and writes the program makes of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The executable's folder (from /proc/self/exe) + "config.ini", unless overridden.
std::filesystem::path ConfigFilePath();

// Tests (and the --config option) point the program at another file; empty = default.
void SetConfigFilePathOverride(const std::filesystem::path& path);

// Writes "Serial number" of section "Device" as decimal text. Called whenever slot 0's
// serial number changes and when the main window closes, so a crash mid-shift never makes
// the next start reissue numbers already burned. Must not be called with burnLock held.
bool SaveSerialNumber(int32_t serial);

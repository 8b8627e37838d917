// Where config.ini lives and the reads and writes the program makes of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// config.ini in ConfigFolderFor(the executable's folder, from /proc/self/exe), unless
// overridden.
std::filesystem::path ConfigFilePath();

// Beside the program when the program's folder (or a config.ini in it) can be written: a build
// tree, a copy carried to the station. A program installed into the system (installedFolder,
// such as /usr/bin) keeps the station's state in stationFolder, which every operator of the
// station shares, so the serial numbers survive a change of operator. So does a program whose
// folder the operator cannot write: there its saves would be lost.
std::filesystem::path ConfigFolderFor(const std::filesystem::path& programFolder,
                                      const std::filesystem::path& installedFolder,
                                      const std::filesystem::path& stationFolder);

// Tests (and the --config option) point the program at another file; empty = default.
void SetConfigFilePathOverride(const std::filesystem::path& path);

// Writes "Serial number" of section "Device" as decimal text. Called whenever slot 0's
// serial number changes and when the main window closes, so a crash mid-shift never makes
// the next start reissue numbers already burned. Must not be called with burnLock held.
bool SaveSerialNumber(int32_t serial);

// Writes one value of config.ini. config.ini keeps one value per line, so line breaks and NULs
// are left out of what is stored. Write failures are not reported: the previous values stay in
// force for the next start.
bool WriteConfigSetting(std::u16string_view section, std::u16string_view key,
                        std::u16string_view value);

// Whether config.ini can keep the serial number: empty when it can, else "<file>: <why not>".
// A file that exists must be a regular file we may read and write; a missing one needs a
// folder that takes a new file.
std::string ConfigFileProblem();

// config.ini could not be read or the serial number not saved: the next start would hand out
// numbers again. Only the first failure of a session is told to the operator: true for it.
// The running burns are never held up by it.
bool NoteConfigFailure(const std::string& reason);
// The first failure's reason; empty when none happened since ResetConfigFailures.
std::string ConfigFailure();
void ResetConfigFailures();

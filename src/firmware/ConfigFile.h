// Where config.ini lives and the reads and writes the program makes of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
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

// One value of config.ini.
struct ConfigSetting {
    std::u16string_view section;
    std::u16string_view key;
    std::u16string value;
};

// The one way config.ini is written: the values one after the other, each on its own line
// (line breaks and NULs inside a value would end the line and let the rest be read as a
// "[section]" or "key=" of its own, so they are left out; every other character stays).
// Stops at the first value that cannot be written and returns false; the reason is this
// thread's profile::LastProfileError(). Writes from any thread are serialised.
bool SaveConfigSettings(std::span<const ConfigSetting> settings);

// "Serial number" of section "Device", as decimal text.
ConfigSetting SerialNumberSetting(int32_t serial);

// Saves SerialNumberSetting(serial). Called whenever slot 0's serial number changes and when
// the main window closes, so a crash mid-shift never makes the next start reissue numbers
// already burned. Must not be called with burnLock held.
bool SaveSerialNumber(int32_t serial);

// Whether config.ini can keep the serial number: empty when it can, else "<file>: <why not>".
// A file that exists must be a regular file we may read and write; a missing one needs a
// folder that takes a new file.
std::string ConfigFileProblem();

// Why the stored "Serial number" of section "Device" is not a number the tool can use (text,
// a sign other than '+', beyond 2147483647), naming the file and the value; empty when it is
// one, or when the key is absent or empty (the default applies). The start-up read itself is
// unchanged: this only lets the operator know that it made a number out of something else.
std::string SerialNumberProblem(const std::filesystem::path& configFile);

// config.ini could not be read or the serial number not saved: the next start would hand out
// numbers again. Only the first failure of a session is told to the operator: true for it.
// The running burns are never held up by it.
bool NoteConfigFailure(const std::string& reason);
// The first failure's reason; empty when none happened since ResetConfigFailures.
std::string ConfigFailure();
void ResetConfigFailures();

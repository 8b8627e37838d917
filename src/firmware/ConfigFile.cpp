#include "firmware/ConfigFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/profile/PrivateProfile.h"
#include "platform/text/Text.h"

namespace {

// The override is set by the UI thread (or a test) while a worker may be saving the serial
// number, so it is read and written under its own lock.
std::mutex& OverrideLock() {
    static std::mutex lock;
    return lock;
}

std::filesystem::path& OverridePath() {
    static std::filesystem::path path;
    return path;
}

bool Writable(const std::filesystem::path& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

}  // namespace

std::filesystem::path ConfigFolderFor(const std::filesystem::path& programFolder,
                                      const std::filesystem::path& installedFolder,
                                      const std::filesystem::path& stationFolder) {
    std::error_code error;
    // Departure: not always beside the program. Root may write /usr/bin, yet an installed
    // program must not leave state there.
    if (std::filesystem::equivalent(programFolder, installedFolder, error)) return stationFolder;
    if (Writable(programFolder) || Writable(programFolder / "config.ini")) return programFolder;
    return stationFolder;
}

std::filesystem::path ConfigFilePath() {
    {
        std::lock_guard<std::mutex> guard(OverrideLock());
        if (!OverridePath().empty()) return OverridePath();
    }
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without /proc there is no folder to name; the bare name at least keeps the settings.
    if (error || executable.empty()) return "config.ini";
    return ConfigFolderFor(executable.parent_path(), MPTOOL_INSTALLED_PROGRAM_FOLDER,
                           MPTOOL_STATION_FOLDER) /
           "config.ini";
}

void SetConfigFilePathOverride(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> guard(OverrideLock());
    OverridePath() = path;
}

bool SaveConfigSettings(std::span<const ConfigSetting> settings) {
    static std::mutex writerLock;
    std::lock_guard writer(writerLock);
    const std::filesystem::path config = ConfigFilePath();
    for (const ConfigSetting& setting : settings) {
        // Departure: line breaks and NULs are left out, they would end the value's line.
        std::u16string line(setting.value);
        std::erase_if(line, [](char16_t c) { return c == u'\r' || c == u'\n' || c == u'\0'; });
        if (!profile::WritePrivateProfileString(setting.section, setting.key, line, config))
            return false;
    }
    return true;
}

ConfigSetting SerialNumberSetting(int32_t serial) {
    return {u"Device", u"Serial number", text::FormatText(u"%d", {static_cast<long long>(serial)})};
}

bool SaveSerialNumber(int32_t serial) {
    const ConfigSetting setting = SerialNumberSetting(serial);
    return SaveConfigSettings({&setting, 1});
}

std::string ConfigFileProblem() {
    const std::filesystem::path file = ConfigFilePath();
    const std::string name = file.string();
    struct stat status {};
    if (::stat(name.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode)) return name + ": not a regular file";
        if (::access(name.c_str(), R_OK) != 0) return name + ": " + std::strerror(errno);
        if (::access(name.c_str(), W_OK) != 0) return name + ": " + std::strerror(errno);
        return {};
    }
    if (errno != ENOENT) return name + ": " + std::strerror(errno);
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return name + ": cannot be created: " + std::strerror(errno);
    }
    return {};
}

std::string SerialNumberProblem(const std::filesystem::path& configFile) {
    // Longer than any number, so that a long text is seen whole rather than cut to digits.
    constexpr size_t ValueChars = 256;
    const std::u16string value =
        profile::GetPrivateProfileString(u"Device", u"Serial number", u"", ValueChars, configFile);
    if (value.empty()) return {};
    std::u16string_view digits = value;
    if (digits.front() == u'+') digits.remove_prefix(1);
    bool usable = !digits.empty();
    uint64_t number = 0;
    for (const char16_t c : digits) {
        if (c < u'0' || c > u'9') {
            usable = false;
            break;
        }
        number = number * 10 + static_cast<uint64_t>(c - u'0');
        if (number > INT32_MAX) {
            usable = false;
            break;
        }
    }
    if (usable) return {};
    std::string shown = text::ToUtf8(value);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return configFile.string() + ": [Device] Serial number=" + shown +
           " is not a serial number the tool can use (a whole number from 0 to 2147483647)";
}

namespace {
std::mutex failureLock;
std::string firstFailure;  // under failureLock
}  // namespace

bool NoteConfigFailure(const std::string& reason) {
    std::lock_guard<std::mutex> guard(failureLock);
    if (!firstFailure.empty()) return false;
    firstFailure = reason.empty() ? ConfigFilePath().string() + ": cannot be written" : reason;
    return true;
}

std::string ConfigFailure() {
    std::lock_guard<std::mutex> guard(failureLock);
    return firstFailure;
}

void ResetConfigFailures() {
    std::lock_guard<std::mutex> guard(failureLock);
    firstFailure.clear();
}

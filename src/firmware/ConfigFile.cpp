#include "firmware/ConfigFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    // Root may write /usr/bin, yet an installed program must not leave state there.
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

bool SaveSerialNumber(int32_t serial) {
    const std::u16string value = text::FormatText(u"%d", {static_cast<long long>(serial)});
    return profile::WritePrivateProfileString(u"Device", u"Serial number", value, ConfigFilePath());
}

bool WriteConfigSetting(std::u16string_view section, std::u16string_view key,
                        std::u16string_view value) {
    // A line break inside a value would end the line and let the rest of it (a "[section]" or
    // "key=") be read as lines of their own; every other character stays.
    std::u16string line(value);
    std::erase_if(line, [](char16_t c) { return c == u'\r' || c == u'\n' || c == u'\0'; });
    return profile::WritePrivateProfileString(section, key, line, ConfigFilePath());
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

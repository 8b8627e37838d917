#include "firmware/ConfigFile.h"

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

}  // namespace

std::filesystem::path ConfigFilePath() {
    {
        std::lock_guard<std::mutex> guard(OverrideLock());
        if (!OverridePath().empty()) return OverridePath();
    }
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without /proc there is no folder to name; the bare name at least keeps the settings.
    if (error || executable.empty()) return "config.ini";
    return executable.parent_path() / "config.ini";
}

void SetConfigFilePathOverride(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> guard(OverrideLock());
    OverridePath() = path;
}

bool SaveSerialNumber(int32_t serial) {
    const std::u16string value = text::FormatText(u"%d", {static_cast<long long>(serial)});
    return profile::WritePrivateProfileString(u"Device", u"Serial number", value, ConfigFilePath());
}

// config.ini of 50 MB: what a start-up, a confirmed settings dialog and a serial-number save
// cost in memory (peak growth over the file's size) and how fast they read it. Prints
// ratios; no limit is checked here.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/profile/PrivateProfile.h"

namespace {

long PeakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    std::string folder = (std::filesystem::temp_directory_path() / "profile-bench-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return 1;
    const std::filesystem::path file = std::filesystem::path(folder) / "config.ini";
    {
        // Written in pieces so the file itself never sits in this process's memory. The
        // settings come last: every lookup reads through the whole file.
        std::ofstream out(file, std::ios::binary);
        out << "[Bulk]\r\n";
        std::string chunk;
        for (int i = 0; chunk.size() < (1u << 20); ++i) {
            chunk += "key" + std::to_string(i) + "=some value of a line\r\n";
        }
        for (size_t i = 0; i < megabytes; ++i) out << chunk;
        out << "[Firmware]\r\nISPPath=/opt/isp.hex\r\nCheckIsp=0\r\n[Device]\r\nSerial "
               "number=100\r\n"
               "sensor direct=1\r\n";
    }
    const double fileBytes = static_cast<double>(std::filesystem::file_size(file));
    const long before = PeakKilobytes();
    const auto start = std::chrono::steady_clock::now();

    // Start-up reads, the settings dialog's reads and writes, and the serial number saved.
    profile::GetPrivateProfileString(u"Firmware", u"ISPPath", u"", 260, file);
    profile::GetPrivateProfileInt(u"Firmware", u"CheckIsp", 0, file);
    const int serial = profile::GetPrivateProfileInt(u"Device", u"Serial number", 1, file);
    profile::GetPrivateProfileInt(u"Device", u"sensor direct", 0, file);
    bool saved = profile::WritePrivateProfileString(u"Firmware", u"Path", u"/opt/fw.hex", file);
    saved = saved && profile::WritePrivateProfileString(u"Device", u"sensor direct", u"2", file);
    saved = saved && profile::WritePrivateProfileString(u"Device", u"Serial number", u"116", file);

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double growth = static_cast<double>(PeakKilobytes() - before) * 1024.0;
    std::printf("config.ini of %.1f MB (serial %d read, saves %s): 4 reads + 3 writes\n",
                fileBytes / 1e6, serial, saved ? "ok" : "FAILED");
    std::printf("  peak memory growth / file size: %.2f\n", growth / fileBytes);
    std::printf("  file read or written per second: %.0f MB (7 passes in %.2f s)\n",
                7 * fileBytes / 1e6 / seconds, seconds);
    std::filesystem::remove_all(folder);
    return saved && serial == 100 ? 0 : 1;
}

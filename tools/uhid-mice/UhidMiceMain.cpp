// uhid-mice: plugs virtual boot-loader mice into the kernel's HID stack through /dev/uhid, so
// the real hidraw backend can be driven end to end without hardware. On SIGTERM or SIGINT it
// prints what each mouse holds (information block, checksum of the burned image) and leaves.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VirtualMouse.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Options {
    int mice = 16;
    std::vector<int> applicationMode;
    int pullMouse = 0;
    int pullAfter = 0;
    milliseconds first{0};
    milliseconds interval{100};
    milliseconds restart{300};
};

const char* Usage() {
    return "usage: uhid-mice [options]\n"
           "  --mice N          how many mice to plug in, 1 to 32 (default 16)\n"
           "  --app M           mouse M arrives running its product firmware (repeatable)\n"
           "  --pull M:K        mouse M is pulled out right after its K-th accepted image block\n"
           "  --first-ms MS     wait before the first mouse is plugged in (default 0)\n"
           "  --interval-ms MS  between two mice (default 100)\n"
           "  --restart-ms MS   time away between the switch to the loader and its return\n"
           "                    (default 300)\n"
           "Prints an \"event: ...\" line per event; on SIGTERM or SIGINT one summary line\n"
           "per mouse (\"mouse N mode=... info=... crc=...\"), then \"end\", and unplugs\n"
           "every mouse.\n";
}

bool ParseNumber(std::string_view text, int& value) {
    if (text.empty() || text.size() > 6) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) {
            error = "'" + std::string(arg) + "' is not an option with a value";
            return false;
        }
        const std::string_view value = argv[++i];
        int number = 0;
        bool ok = true;
        if (arg == "--pull") {
            const size_t colon = value.find(':');
            ok = colon != std::string_view::npos &&
                 ParseNumber(value.substr(0, colon), options.pullMouse) &&
                 ParseNumber(value.substr(colon + 1), options.pullAfter) && options.pullAfter > 0;
        } else if (!ParseNumber(value, number)) {
            ok = false;
        } else if (arg == "--mice") {
            options.mice = number;
            ok = number >= 1 && number <= 32;
        } else if (arg == "--app") {
            options.applicationMode.push_back(number);
        } else if (arg == "--first-ms") {
            options.first = milliseconds(number);
        } else if (arg == "--interval-ms") {
            options.interval = milliseconds(number);
        } else if (arg == "--restart-ms") {
            options.restart = milliseconds(number);
        } else {
            error = "unknown option '" + std::string(arg) + "'";
            return false;
        }
        if (!ok) {
            error = "bad value '" + std::string(value) + "' for " + std::string(arg);
            return false;
        }
    }
    auto outside = [&](int mouse) { return mouse < 1 || mouse > options.mice; };
    if (std::any_of(options.applicationMode.begin(), options.applicationMode.end(), outside) ||
        (options.pullMouse != 0 && outside(options.pullMouse))) {
        error = "--app and --pull name mice from 1 to --mice";
        return false;
    }
    return true;
}

int Fail(const std::string& error) {
    std::fprintf(stderr, "uhid-mice: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s", Usage());
        return 0;
    }
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "uhid-mice: %s\n\n%s", error.c_str(), Usage());
        return 2;
    }

    // The signals arrive through a descriptor, so the one poll() below sees them too.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return Fail("cannot block signals");
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) return Fail("cannot make a signal descriptor");

    uhidmice::DeviceCloser closer;  // outlives the mice
    std::vector<std::unique_ptr<uhidmice::VirtualMouse>> mice;
    for (int number = 1; number <= options.mice; ++number) {
        uhidmice::MouseSettings settings;
        settings.number = number;
        settings.applicationMode =
            std::find(options.applicationMode.begin(), options.applicationMode.end(), number) !=
            options.applicationMode.end();
        settings.pullAfterDataWrites = number == options.pullMouse ? options.pullAfter : 0;
        settings.restartDelay = options.restart;
        mice.push_back(std::make_unique<uhidmice::VirtualMouse>(settings, closer));
    }

    size_t plugged = 0;
    Clock::time_point nextPlug = Clock::now() + options.first;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (plugged < mice.size() && now >= nextPlug) {
            if (!mice[plugged]->PlugIn(error)) return Fail(error);
            std::printf("event: plugged mouse %d\n", mice[plugged]->Number());
            if (++plugged == mice.size()) std::printf("event: all plugged\n");
            std::fflush(stdout);
            nextPlug = now + options.interval;
        }
        std::optional<Clock::time_point> wake;
        if (plugged < mice.size()) wake = nextPlug;
        for (auto& mouse : mice) {
            if (!mouse->OnTime(now, error)) return Fail(error);
            if (const auto deadline = mouse->Deadline())
                wake = std::min(wake.value_or(*deadline), *deadline);
        }

        std::vector<pollfd> fds{{signalFd, POLLIN, 0}};
        std::vector<uhidmice::VirtualMouse*> owners{nullptr};
        for (auto& mouse : mice) {
            for (int fd : mouse->Fds()) {
                fds.push_back({fd, POLLIN, 0});
                owners.push_back(mouse.get());
            }
        }
        int timeoutMs = -1;
        if (wake) {
            const auto left = std::chrono::ceil<milliseconds>(*wake - Clock::now()).count();
            timeoutMs = static_cast<int>(std::max<decltype(left)>(left, 0));
        }
        if (poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            return Fail("poll failed");
        }
        if (fds[0].revents != 0) break;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            bool devicesChanged = false;
            if (!owners[i]->HandleEvent(fds[i].fd, devicesChanged, error)) return Fail(error);
            // A closed descriptor's number may be reused at once: poll afresh.
            if (devicesChanged) break;
        }
    }

    for (const auto& mouse : mice) std::printf("%s\n", mouse->Summary().c_str());
    std::printf("end\n");
    std::fflush(stdout);
    return 0;
}

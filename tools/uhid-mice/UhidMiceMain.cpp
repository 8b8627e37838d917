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
#include <utility>
#include <vector>

#include "EventLog.h"
#include "VirtualMouse.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Command-line settings; a zero in pullMouse, muteMouse, holdBack or hold means the option was not
// given, since mice are numbered from 1 and --hold needs a value above 1.
struct Options {
    int mice = 16;
    // Numbers given with --app; a duplicate is harmless, because main only asks whether a number
    // is present.
    std::vector<int> applicationMode;
    // Only one --pull and one --mute take effect: each later one overwrites the mouse and the
    // count of the one before.
    int pullMouse = 0;
    int pullAfter = 0;
    int muteMouse = 0;
    int muteAfter = 0;
    std::vector<std::pair<int, int>> replugs;    // mouse, milliseconds after it was plugged in
    std::vector<std::pair<int, int>> awayTimes;  // mouse, milliseconds
    int holdBack = 0;  // mice from this one on wait until every earlier mouse was erased
    bool reversePorts = false;
    bool restartAfterErase = false;
    int hold = 0;
    // Defaults apply when the option is absent: no wait before the first mouse, 100 ms between
    // mice, 300 ms away.
    milliseconds first{0};
    milliseconds interval{100};
    milliseconds restart{300};
};

const char* Usage() {
    return "usage: uhid-mice [options]\n"
           "  --mice N          how many mice to plug in, 1 to 32 (default 16)\n"
           "  --app M           mouse M arrives running its product firmware (repeatable)\n"
           "  --pull M:K        mouse M is pulled out right after its K-th accepted image block\n"
           "  --mute M:K        mouse M answers no request after its K-th accepted image block\n"
           "  --replug M:MS     mouse M is pulled out MS after it was plugged in, and comes\n"
           "                    back after its away time (repeatable)\n"
           "  --reverse-ports   later mice sit on lower ports (the tool lists them first)\n"
           "  --hold-back M     mouse M and those after it are plugged in only once every\n"
           "                    earlier mouse has been erased (is being burned)\n"
           "  --restart-after-erase\n"
           "                    2.3 s after its first erase a mouse restarts, unless it was\n"
           "                    burned since (a two-stage update's first stage)\n"
           "  --away-ms M:MS    mouse M stays away MS when it restarts or is replugged; 0: back\n"
           "                    at once, under the same node names (repeatable)\n"
           "  --hold PID        while a mouse is away at once, PID is stopped (SIGSTOP), and\n"
           "                    continued once the mouse's nodes are back\n"
           "  --first-ms MS     wait before the first mouse is plugged in (default 0)\n"
           "  --interval-ms MS  between two mice (default 100)\n"
           "  --restart-ms MS   time away between a restart or a pull and the return\n"
           "                    (default 300)\n"
           "Mouse M is the M-th plugged in; mouse M sits on port M, or on port N+1-M with\n"
           "--reverse-ports. Prints an \"event: HH:MM:SS.mmm ...\" line per event; on SIGTERM or\n"
           "SIGINT one summary line per mouse (\"mouse N mode=... info=... crc=...\"), then\n"
           "\"end\", and unplugs every mouse.\n";
}

// Accepts only plain decimal digits, at most six, so the value stays below 1,000,000 and cannot
// overflow int; a sign, a space or an empty text fails.
bool ParseNumber(std::string_view text, int& value) {
    if (text.empty() || text.size() > 6) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// "M:K" with both numbers.
bool ParsePair(std::string_view text, int& first, int& second) {
    // Splits at the first colon, so "3:4:5" leaves "4:5" for the second number, which then fails
    // as not a number.
    const size_t colon = text.find(':');
    return colon != std::string_view::npos && ParseNumber(text.substr(0, colon), first) &&
           ParseNumber(text.substr(colon + 1), second);
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    // Mouse numbers are checked only after the loop, because --mice may come after the options
    // that name mice.
    std::vector<int> named;  // mice the options name, checked against --mice at the end
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--reverse-ports") {
            options.reversePorts = true;
            continue;
        }
        if (arg == "--restart-after-erase") {
            options.restartAfterErase = true;
            continue;
        }
        // Every option other than the two flags takes a value, so a lone last argument fails here
        // before its name is even looked up.
        if (i + 1 >= argc) {
            error = "'" + std::string(arg) + "' is not an option with a value";
            return false;
        }
        const std::string_view value = argv[++i];
        int number = 0;
        int second = 0;
        bool ok = true;
        if (arg == "--pull") {
            // A count of zero is refused because the mouse compares its write count, which starts
            // counting at 1, against it, so zero would never fire.
            ok = ParsePair(value, options.pullMouse, options.pullAfter) && options.pullAfter > 0;
            named.push_back(options.pullMouse);
        } else if (arg == "--mute") {
            ok = ParsePair(value, options.muteMouse, options.muteAfter) && options.muteAfter > 0;
            named.push_back(options.muteMouse);
        } else if (arg == "--replug") {
            // --replug and --away-ms may repeat; main keeps the last pair given for a mouse, as it
            // scans each list in order.
            ok = ParsePair(value, number, second);
            options.replugs.emplace_back(number, second);
            named.push_back(number);
        } else if (arg == "--away-ms") {
            ok = ParsePair(value, number, second);
            options.awayTimes.emplace_back(number, second);
            named.push_back(number);
        } else if (!ParseNumber(value, number)) {
            ok = false;
        } else if (arg == "--mice") {
            options.mice = number;
            ok = number >= 1 && number <= 32;
        } else if (arg == "--app") {
            options.applicationMode.push_back(number);
            named.push_back(number);
        } else if (arg == "--hold-back") {
            options.holdBack = number;
            named.push_back(number);
        } else if (arg == "--hold") {
            options.hold = number;
            // Values below 2 are refused, so a hold never sends its signal to process 0, which
            // kill treats as the whole process group.
            ok = number > 1;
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
    // A mouse number outside 1 to --mice fails here whatever the option order; for example --app 5
    // --mice 4 is refused.
    if (std::any_of(named.begin(), named.end(),
                    [&](int mouse) { return mouse < 1 || mouse > options.mice; })) {
        error =
            "--app, --pull, --mute, --replug, --away-ms and --hold-back name mice from 1 to --mice";
        return false;
    }
    return true;
}

// Exit status 1 marks a failure while running; bad options exit with 2 and print the usage as
// well.
int Fail(const std::string& error) {
    std::fprintf(stderr, "uhid-mice: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    // Help is recognised only as the sole argument; among other arguments it is parsed as an
    // option and fails.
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
    // The signals must be blocked before the descriptor is made, or their default action would end
    // the process instead of leaving them pending for signalfd.
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return Fail("cannot block signals");
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) return Fail("cannot make a signal descriptor");

    // The mice keep a reference to it, so it is declared first and destroyed after them; its
    // destructor then waits for the unplug threads.
    uhidmice::DeviceCloser closer;  // outlives the mice
    std::vector<std::unique_ptr<uhidmice::VirtualMouse>> mice;
    for (int number = 1; number <= options.mice; ++number) {
        uhidmice::MouseSettings settings;
        settings.number = number;
        settings.applicationMode =
            std::find(options.applicationMode.begin(), options.applicationMode.end(), number) !=
            options.applicationMode.end();
        // For example, with --mice 4 --reverse-ports mouse 1 sits on port 4 and mouse 4 on port 1.
        settings.port = options.reversePorts ? options.mice + 1 - number : number;
        settings.pullAfterDataWrites = number == options.pullMouse ? options.pullAfter : 0;
        settings.muteAfterDataWrites = number == options.muteMouse ? options.muteAfter : 0;
        settings.restartAfterErase = options.restartAfterErase;
        settings.awayTime = options.restart;
        // For a mouse named in several --replug or --away-ms options, the last one wins.
        for (const auto& [mouse, ms] : options.replugs) {
            if (mouse == number) settings.replugAfter = milliseconds(ms);
        }
        for (const auto& [mouse, ms] : options.awayTimes) {
            if (mouse == number) settings.awayTime = milliseconds(ms);
        }
        settings.holdDuringReplug = options.hold;
        mice.push_back(std::make_unique<uhidmice::VirtualMouse>(settings, closer));
    }

    // Mice are plugged in order of number, at most one per pass, each at least one interval after
    // the one before.
    size_t plugged = 0;
    Clock::time_point nextPlug = Clock::now() + options.first;
    for (;;) {
        const Clock::time_point now = Clock::now();
        // True while the next mouse to plug is mouse holdBack or later and some earlier mouse is
        // not yet erased; for --hold-back 3 with two plugged, mice 1 and 2 must both report Erased
        // before mouse 3 goes in. --hold-back 1 checks an empty range and never holds.
        const bool heldBack = options.holdBack > 0 &&
                              plugged + 1 >= static_cast<size_t>(options.holdBack) &&
                              !std::all_of(mice.begin(), mice.begin() + options.holdBack - 1,
                                           [](const auto& mouse) { return mouse->Erased(); });
        if (heldBack) {
            nextPlug = std::max(nextPlug, now);  // the next one goes as soon as it may
        } else if (plugged < mice.size() && now >= nextPlug) {
            if (!mice[plugged]->PlugIn(error)) return Fail(error);
            uhidmice::PrintEvent("plugged mouse %d", mice[plugged]->Number());
            if (++plugged == mice.size()) uhidmice::PrintEvent("all plugged");
            nextPlug = now + options.interval;
        }
        // wake is the earliest time anything is due; left empty, poll waits only for descriptors
        // and signals.
        std::optional<Clock::time_point> wake;
        // A held-back mouse waits for an erase, which arrives as an event.
        if (plugged < mice.size() && !heldBack) wake = nextPlug;
        for (auto& mouse : mice) {
            if (!mouse->OnTime(now, error)) return Fail(error);
            // value_or yields the deadline itself on the first one found, so the min ends up the
            // earliest of all.
            if (const auto deadline = mouse->Deadline())
                wake = std::min(wake.value_or(*deadline), *deadline);
        }

        // Rebuilt every pass because mice gain and lose descriptors as they are plugged, pulled
        // and restarted; owners runs parallel to fds, with the signal descriptor in slot 0.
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
            // Rounded up so poll does not wake a fraction of a millisecond early and spin; a
            // deadline already passed gives 0, and poll returns at once.
            const auto left = std::chrono::ceil<milliseconds>(*wake - Clock::now()).count();
            timeoutMs = static_cast<int>(std::max<decltype(left)>(left, 0));
        }
        if (poll(fds.data(), fds.size(), timeoutMs) < 0) {
            // An interrupted poll just starts a fresh pass, with times and descriptors taken
            // again.
            if (errno == EINTR) continue;
            return Fail("poll failed");
        }
        // A stop signal ends the loop before any mouse event of this pass is handled; the signal
        // itself is not read, as the process leaves right after.
        if (fds[0].revents != 0) break;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            bool devicesChanged = false;
            // Each ready descriptor goes to the mouse that owned it when polled; a mouse that no
            // longer has it ignores it.
            if (!owners[i]->HandleEvent(fds[i].fd, devicesChanged, error)) return Fail(error);
            // A closed descriptor's number may be reused at once: poll afresh.
            if (devicesChanged) break;
        }
    }

    // Summaries are printed while every mouse still exists; the mice go when main returns, before
    // the closer, which then waits for their unplugs.
    for (const auto& mouse : mice) std::printf("%s\n", mouse->Summary().c_str());
    std::printf("end\n");
    std::fflush(stdout);
    return 0;
}

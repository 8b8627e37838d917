// usb-gadget-mice: plugs virtual boot-loader mice in as USB gadgets, one per dummy_hcd device
// controller, so the tool meets the kernel's whole USB stack (host controller, hub code,
// usbhid, hidraw, usbfs) without hardware. Needs root, configfs, libcomposite, usb_f_fs and
// dummy_hcd with one controller per mouse. On SIGTERM or SIGINT it prints what each mouse
// holds (the same summary lines as uhid-mice), removes the gadgets and leaves.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "EventLog.h"
#include "GadgetMouse.h"

namespace {

using std::chrono::milliseconds;

// Holds the parsed command line. A zero in pullMouse, muteMouse, holdBack or plugWhenSilent means
// no mouse is chosen, because mice are numbered from 1, and a restartAfterEraseMs of -1 means no
// restart. Only one mouse can be pulled and one muted: a second --pull or --mute replaces the
// number the first one set.
struct Options {
    int mice = 16;
    std::vector<int> applicationMode;
    int pullMouse = 0;
    int pullAfter = 0;
    int muteMouse = 0;
    int muteAfter = 0;
    std::vector<std::pair<int, int>> replugs;
    std::vector<std::pair<int, int>> awayTimes;
    int holdBack = 0;
    int plugWhenSilent = 0;
    bool reversePorts = false;
    std::vector<int> controllers;  // --controllers: mouse N on controllers[N - 1] (from 1)
    std::string plugWhenAsked;     // --plug-when-asked DIR: mouse N waits for DIR/plug-N
    int restartAfterEraseMs = -1;
    milliseconds first{0};
    milliseconds interval{100};
    milliseconds restart{300};
};

// Printed on --help or -h, and after every error in the options or in the --controllers check.
const char* Usage() {
    return "usage: usb-gadget-mice [options]\n"
           "  --mice N          how many mice to plug in, 1 to 32 (default 16); one dummy_hcd\n"
           "                    device controller each\n"
           "  --app M           mouse M arrives running its product firmware (repeatable)\n"
           "  --pull M:K        mouse M is pulled out right after its K-th accepted image block\n"
           "  --mute M:K        mouse M stops serving endpoint 0 after its K-th image block\n"
           "  --replug M:MS     mouse M is pulled out MS after it was plugged in and comes back\n"
           "                    on the same port after its away time (repeatable)\n"
           "  --reverse-ports   later mice sit on lower-numbered controllers\n"
           "  --controllers C1,C2,...\n"
           "                    mouse N sits on controller CN (numbered from 1 in the order of\n"
           "                    their numbers; one each): a tray plugged in a chosen order\n"
           "  --plug-when-asked DIR\n"
           "                    mouse N is plugged in only once the file DIR/plug-N exists, as\n"
           "                    an operator plugs the next mouse when the tool asks for it\n"
           "  --hold-back M     mouse M and those after it are plugged in only once every\n"
           "                    earlier mouse has been erased\n"
           "  --plug-when-silent M\n"
           "                    mouse M is plugged in only once the muted mouse fell silent\n"
           "  --restart-after-erase MS\n"
           "                    a mouse leaves MS after its first erase and comes back in its\n"
           "                    loader (a two-stage update's first stage)\n"
           "  --away-ms M:MS    mouse M stays away MS when it restarts or is replugged\n"
           "  --first-ms MS     wait before the first mouse is plugged in (default 0)\n"
           "  --interval-ms MS  between two mice (default 100)\n"
           "  --restart-ms MS   time away of a restart or replug (default 300)\n";
}

// Accepts only ASCII digits, at most six of them, so the value stays below 1,000,000 and cannot
// overflow an int. An empty string, a sign or a space fails. For example, "042" gives 42, and
// "1234567" fails on its length.
bool ParseNumber(std::string_view text, int& value) {
    if (text.empty() || text.size() > 6) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Splits at the first colon, so "3:250" gives 3 and 250. "3:" fails on its empty second half, and
// "3:4:5" fails because "4:5" still holds a colon. first may already be written when the second
// half fails.
bool ParsePair(std::string_view text, int& first, int& second) {
    const size_t colon = text.find(':');
    return colon != std::string_view::npos && ParseNumber(text.substr(0, colon), first) &&
           ParseNumber(text.substr(colon + 1), second);
}

// Every option except --reverse-ports takes the next argument as its value. The mouse numbers that
// options name are gathered in named and checked only after the loop, so --app 20 --mice 24 is
// accepted whichever comes first.
bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
    std::vector<int> named;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--reverse-ports") {
            options.reversePorts = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = "'" + std::string(arg) + "' is not an option with a value";
            return false;
        }
        // The value is consumed before the option's name is matched, so an unknown option still
        // swallows the argument after it.
        const std::string_view value = argv[++i];
        int number = 0;
        int second = 0;
        bool ok = true;
        if (arg == "--plug-when-asked") {
            options.plugWhenAsked = std::string(value);
            ok = !options.plugWhenAsked.empty();
        } else if (arg == "--controllers") {
            std::string_view rest = value;
            options.controllers.clear();
            while (ok) {
                const size_t comma = rest.find(',');
                ok = ParseNumber(rest.substr(0, comma), number) && number >= 1 &&
                     std::find(options.controllers.begin(), options.controllers.end(), number) ==
                         options.controllers.end();
                options.controllers.push_back(number);
                if (comma == std::string_view::npos) break;
                rest = rest.substr(comma + 1);
            }
        } else if (arg == "--pull") {
            // K must be positive, because a count of zero means no pull in GadgetSettings. M is
            // checked against --mice after the loop.
            ok = ParsePair(value, options.pullMouse, options.pullAfter) && options.pullAfter > 0;
            named.push_back(options.pullMouse);
        } else if (arg == "--mute") {
            ok = ParsePair(value, options.muteMouse, options.muteAfter) && options.muteAfter > 0;
            named.push_back(options.muteMouse);
        } else if (arg == "--replug") {
            // --replug and --away-ms pile up, one pair per use, and MS may be zero.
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
        } else if (arg == "--plug-when-silent") {
            options.plugWhenSilent = number;
            named.push_back(number);
        } else if (arg == "--restart-after-erase") {
            options.restartAfterEraseMs = number;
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
    if (std::any_of(named.begin(), named.end(),
                    [&](int mouse) { return mouse < 1 || mouse > options.mice; })) {
        error = "--app, --pull, --mute, --replug, --away-ms, --hold-back and --plug-when-silent "
                "name mice from 1 to --mice";
        return false;
    }
    return true;
}

// The device controllers dummy_hcd made, in the order of their numbers.
std::vector<std::string> DeviceControllers() {
    // Keeps the number beside each name so that sorting orders the controllers numerically:
    // dummy_udc.10 comes after dummy_udc.2, which a sort on the names alone would not give.
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    // With the error_code overload, a missing /sys/class/udc yields an empty list instead of an
    // exception, and main then reports too few controllers.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/udc", ec)) {
        const std::string name = entry.path().filename().string();
        constexpr std::string_view prefix = "dummy_udc.";
        int number = 0;
        // rfind at position 0 is a starts-with test. Names from other drivers, and suffixes that
        // ParseNumber rejects, are skipped.
        if (name.rfind(prefix, 0) == 0 && ParseNumber(name.substr(prefix.size()), number)) {
            found.emplace_back(number, name);
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& [number, name] : found) names.push_back(std::move(name));
    return names;
}

// Runtime failures exit with 1. Errors in the options exit with 2 and print the usage.
int Fail(const std::string& error) {
    std::fprintf(stderr, "usb-gadget-mice: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    // Help is recognised only as the sole argument. Anywhere else, --help or -h goes to
    // ParseOptions like any other option.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s", Usage());
        return 0;
    }
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "usb-gadget-mice: %s\n\n%s", error.c_str(), Usage());
        return 2;
    }
    // The --controllers list must name exactly one controller per mouse, and it cannot be combined
    // with --reverse-ports.
    if (!options.controllers.empty() &&
        (options.controllers.size() != static_cast<size_t>(options.mice) || options.reversePorts)) {
        std::fprintf(stderr, "usb-gadget-mice: --controllers names one controller per mouse, "
                             "without --reverse-ports\n\n%s", Usage());
        return 2;
    }
    const std::vector<std::string> controllers = DeviceControllers();
    for (int controller : options.controllers) {
        // Controller numbers are positions in the sorted list, counted from 1, and not the
        // dummy_udc suffix. With dummy_udc.0 to dummy_udc.3 present, controller 4 is dummy_udc.3.
        if (controller > static_cast<int>(controllers.size()))
            return Fail("--controllers: no controller " + std::to_string(controller));
    }
    // At least one controller is needed per mouse, and any extra controllers are left unused.
    if (controllers.size() < static_cast<size_t>(options.mice)) {
        return Fail(std::to_string(options.mice) + " mice need as many dummy_hcd controllers; " +
                    std::to_string(controllers.size()) + " found (modprobe dummy_hcd num=" +
                    std::to_string(options.mice) + ")");
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before any thread starts, so every thread inherits the mask and only the
    // signal descriptor below hears them.
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return Fail("cannot block signals");
    // Reading this descriptor later is how main waits for a stop signal. SFD_CLOEXEC keeps the
    // descriptor from passing to programs the process runs.
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) return Fail("cannot make a signal descriptor");

    // Every gadget is created before any thread starts. If one Create fails, main returns, and the
    // mice already made are destroyed with the vector.
    std::vector<std::unique_ptr<gadgetmice::GadgetMouse>> mice;
    for (int number = 1; number <= options.mice; ++number) {
        gadgetmice::GadgetSettings settings;
        settings.number = number;
        // With --controllers {2, 1}, mouse 1 sits on controllers[1]. With --reverse-ports and 4
        // mice, mouse 1 sits on controllers[3] and mouse 4 on controllers[0].
        settings.udc = !options.controllers.empty()
                           ? controllers[options.controllers[number - 1] - 1]
                           : controllers[options.reversePorts ? options.mice - number : number - 1];
        settings.applicationMode =
            std::find(options.applicationMode.begin(), options.applicationMode.end(), number) !=
            options.applicationMode.end();
        // Only the named mouse gets the count. For every other mouse it stays 0, which leaves
        // pulling and muting off.
        settings.pullAfterDataWrites = number == options.pullMouse ? options.pullAfter : 0;
        settings.muteAfterDataWrites = number == options.muteMouse ? options.muteAfter : 0;
        // Applies to every mouse, not to one chosen mouse.
        if (options.restartAfterEraseMs >= 0) {
            settings.restartAfterErase = milliseconds(options.restartAfterEraseMs);
        }
        // --restart-ms sets the default. If one mouse appears in several --replug or --away-ms
        // pairs, the last pair wins.
        settings.awayTime = options.restart;
        for (const auto& [mouse, ms] : options.replugs) {
            if (mouse == number) settings.replugAfter = milliseconds(ms);
        }
        for (const auto& [mouse, ms] : options.awayTimes) {
            if (mouse == number) settings.awayTime = milliseconds(ms);
        }
        auto mouse = std::make_unique<gadgetmice::GadgetMouse>(settings);
        if (!mouse->Create(error)) return Fail("mouse " + std::to_string(number) + ": " + error);
        mice.push_back(std::move(mouse));
    }

    // Mouse i is due at start plus i intervals. For example, with --first-ms 500 and --interval-ms
    // 100, the third mouse is due 700 ms after now, if mayPlug allows it by then.
    const auto start = gadgetmice::Clock::now() + options.first;
    for (size_t i = 0; i < mice.size(); ++i) {
        // Each later condition replaces the earlier one rather than adding to it.
        // --plug-when-silent therefore overrides --plug-when-asked, which overrides --hold-back.
        std::function<bool()> mayPlug = [] { return true; };
        if (options.holdBack > 0 && static_cast<int>(i) + 1 >= options.holdBack) {
            // Captures mice and options by reference, which is sound only while both outlive the
            // threads, and they do, because every mouse is stopped before main returns. With
            // --hold-back 3, mice 3 onwards wait until mice 1 and 2 report Erased. With
            // --hold-back 1 the range is empty, so all_of is true at once.
            mayPlug = [&mice, &options] {
                return std::all_of(mice.begin(), mice.begin() + options.holdBack - 1,
                                   [](const auto& mouse) { return mouse->Erased(); });
            };
        }
        if (!options.plugWhenAsked.empty()) {
            const std::filesystem::path asked =
                std::filesystem::path(options.plugWhenAsked) / ("plug-" + std::to_string(i + 1));
            // The path is captured by value, because asked is gone when this loop step ends.
            mayPlug = [asked] {
                std::error_code ec;
                return std::filesystem::exists(asked, ec);
            };
        }
        if (static_cast<int>(i) + 1 == options.plugWhenSilent) {
            // Waits until any mouse reports Silent, which happens only once a muted mouse has
            // stopped serving endpoint 0.
            mayPlug = [&mice] {
                return std::any_of(mice.begin(), mice.end(),
                                   [](const auto& mouse) { return mouse->Silent(); });
            };
        }
        mice[i]->Start(start + options.interval * static_cast<int>(i), mayPlug);
    }

    signalfd_siginfo info{};
    // Blocks until SIGTERM or SIGINT arrives. The result is not checked, so a failed read also
    // ends the run.
    [[maybe_unused]] const ssize_t got = read(signalFd, &info, sizeof info);

    int status = 0;
    // Every thread is stopped before any summary is read, so no mouse is still changing its counts
    // while the others print.
    for (auto& mouse : mice) mouse->Stop();
    for (auto& mouse : mice) {
        if (mouse->Failed(error)) {
            std::fprintf(stderr, "usb-gadget-mice: %s\n", error.c_str());
            status = 1;
        }
        // A failed mouse still prints its summary line, and "end" marks the last line of the
        // output.
        std::printf("%s\n", mouse->Summary().c_str());
    }
    std::printf("end\n");
    std::fflush(stdout);
    mice.clear();  // the gadgets leave their ports and are removed
    return status;
}

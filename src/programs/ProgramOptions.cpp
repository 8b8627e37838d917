/*
 * Parses the command line into ProgramOptions in one pass, then resolves the Start All count and
 * refuses combinations that could not work. ProgramUsage builds the --help text and ProgramVersion
 * the version line, both named after the ProgramKind. The kind's desktop flag adds the window-only
 * options to the help text and makes --screenshot an error for the program without a window.
 * Parsing stops at the first error, with its message in error and options only partly filled.
 */
#include "ProgramOptions.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

// Accepts one to three decimal digits only, so the result is 0..999 and cannot overflow; a sign, a
// space, an empty text or a fourth digit fails. "007" gives 7, and value is left untouched on
// failure.
bool ParseCount(std::string_view text, int& value) {
    if (text.empty() || text.size() > 3) return false;
    int result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + (c - '0');
    }
    value = result;
    return true;
}

}  // namespace

std::string ProgramUsage(const ProgramKind& kind) {
    std::string usage = std::string("usage: ") + kind.name + " [options]\n";
    usage +=
        "Burns the built-in firmware into up to sixteen USB mice at once and numbers them.\n"
        "\n"
        "Options:\n"
        "  --simulate N        use N simulated boot-loader mice instead of real ones,\n"
        "                      plugged in one after another\n"
        "  --simulate-app N    add N simulated mice running their product firmware\n"
        "  --plug-after S      plug the simulated mice in S seconds after start\n"
        "                      (an operator who starts the tool first)\n"
        "  --start-all[=N]     press Start All once N mice are bound (default: all simulated)\n"
        "  --unattended        start each mouse as soon as it is bound and ready, for a\n"
        "                      station without an operator; a finished slot is not started\n"
        "                      again until its mouse is pulled and another one plugged in\n"
        "  --exit-when-done    press Exit once every started slot has finished (needs\n"
        "                      --start-all or --unattended); the exit status is 0 only if\n"
        "                      every started slot succeeded; with --teach-fixture: exit\n"
        "                      once the map is saved (status 0)\n"
        "  --teach-fixture[=N] teach the fixture's map (N sockets, default 16): plug one\n"
        "                      mouse into socket 1, then 2, ...; each new USB port is the\n"
        "                      next socket's. The map is saved in config.ini ([Fixture])\n"
        "                      once every socket is taught, or when Start All (\"Save map\")\n"
        "                      is pressed; nothing is sent to any mouse. A double-click on\n"
        "                      a tile (its key on a terminal) teaches that socket again\n";
    // Only the desktop program lists --headless and --screenshot.
    if (kind.desktop) {
        usage +=
            "  --headless          use the terminal panel even when a display is available\n"
            "  --screenshot FILE   save the window as a PNG image just before it closes\n"
            "                      (desktop window only)\n";
    }
    usage +=
        "  --show-settings     show the Settings button (hidden on the production line)\n"
        "  --config FILE       read and write FILE instead of the station's config.ini\n"
        "  --convert-hex FILE  convert an Intel HEX file into a .bin file of the same name\n"
        "                      beside it, then exit (non-zero status on failure)\n"
        "  --help              print this text and exit\n"
        "  --version           print the program's name and version and exit\n"
        "\n"
        "On a terminal the panel is drawn in place and driven by keys: Enter Start All,\n"
        "a..p start or stop slot 1..16, r Refresh, 1/2/3 the language, x or Esc Exit.\n"
        "On a pipe or a log file every tile change is printed as a line instead.\n";
    return usage;
}

#ifndef MPTOOL_VERSION
#error "MPTOOL_VERSION comes from the build (project() in CMakeLists.txt)"
#endif

// The version text from the build is appended after the kind's name and a space, ending with a
// newline.
std::string ProgramVersion(const ProgramKind& kind) {
    return std::string(kind.name) + " " + MPTOOL_VERSION + "\n";
}

bool ParseProgramOptions(int argc, char** argv, const ProgramKind& kind, ProgramOptions& options,
                         std::string& error) {
    // Set once --start-all=N is seen, so a later bare --start-all does not replace the explicit
    // count with the "all simulated" marker.
    bool startAllCountGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument as this option's value and moves i past it; with nothing left it
        // fails with "needs a value".
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = std::string(arg) + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        // A value that ParseCount accepts: "--simulate 4" sets 4, while "--simulate four" and
        // "--simulate 1000" fail.
        auto count = [&](int& out) {
            std::string text;
            if (!value(text)) return false;
            if (!ParseCount(text, out)) {
                error = std::string(arg) + " needs a number, not '" + text + "'";
                return false;
            }
            return true;
        };
        if (arg == "--simulate") {
            if (!count(options.simulate)) return false;
        } else if (arg == "--simulate-app") {
            if (!count(options.simulateAppMode)) return false;
        } else if (arg == "--plug-after") {
            if (!count(options.plugAfter)) return false;
        } else if (arg == "--start-all") {
            // -1 means "all simulated" and is resolved after the loop, once every --simulate count
            // is known, whatever order the options came in.
            if (!startAllCountGiven) options.startAll = -1;
        } else if (arg.starts_with("--start-all=")) {
            // substr(12) skips the twelve characters of "--start-all="; an empty or zero count is
            // refused.
            if (!ParseCount(arg.substr(12), options.startAll) || options.startAll == 0) {
                error = "--start-all=N needs a number from 1";
                return false;
            }
            startAllCountGiven = true;
        } else if (arg == "--unattended") {
            options.unattended = true;
        } else if (arg == "--exit-when-done") {
            options.exitWhenDone = true;
        } else if (arg == "--teach-fixture") {
            // The bare option teaches the whole sixteen-socket fixture.
            options.teachFixture = 16;
        } else if (arg.starts_with("--teach-fixture=")) {
            // substr(16) skips "--teach-fixture="; only 1 to 16 sockets are accepted.
            if (!ParseCount(arg.substr(16), options.teachFixture) || options.teachFixture == 0 ||
                options.teachFixture > 16) {
                error = "--teach-fixture=N needs a number of sockets from 1 to 16";
                return false;
            }
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--show-settings") {
            options.showSettings = true;
        } else if (arg == "--screenshot") {
            // Refused before its value is read, so the console program reports the real cause
            // rather than a missing value.
            if (!kind.desktop) {
                error = std::string("--screenshot needs the desktop window, which ") + kind.name +
                        " does not have (use mptool)";
                return false;
            }
            if (!value(options.screenshot)) return false;
        } else if (arg == "--config") {
            if (!value(options.configPath)) return false;
        } else if (arg == "--convert-hex") {
            if (!value(options.convertHex)) return false;
            // An empty name must not fall through to starting the tool on the line.
            if (options.convertHex.empty()) {
                error = "--convert-hex needs a file name";
                return false;
            }
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else {
            error = "unknown option '" + std::string(arg) + "'";
            return false;
        }
    }
    // Resolves the marker: --simulate 3 --simulate-app 2 --start-all waits for 5 bound mice; with
    // no simulated mice it waits for one.
    if (options.startAll < 0 && !startAllCountGiven) {
        options.startAll = options.simulate + options.simulateAppMode;
        if (options.startAll == 0) options.startAll = 1;
    }
    // Sixteen slots: waiting for more bound mice than that would wait for ever.
    if (options.startAll > 16) options.startAll = 16;
    // --help skips the combination checks below, so the help text is printed even for a
    // contradictory line, though an unknown option or bad value has already failed above.
    if (options.help) return true;
    // startAll is already resolved here, so a bare --start-all counts as well.
    if (options.teachFixture > 0 && (options.startAll > 0 || options.unattended)) {
        // Teaching writes nothing to a mouse; starting slots is the opposite.
        error = "--teach-fixture cannot be combined with --start-all or --unattended";
        return false;
    }
    // Teaching ends by itself once the map is saved, so it satisfies --exit-when-done.
    if (options.exitWhenDone && options.startAll == 0 && !options.unattended &&
        options.teachFixture == 0) {
        error =
            "--exit-when-done needs --start-all or --unattended: nothing else starts a slot by "
            "itself";
        return false;
    }
    // A bare file name has an empty parent and is not checked; any error while examining the
    // folder is ignored and the folder then counts as missing.
    if (!options.screenshot.empty()) {
        // Found out now, not after a whole run that ends without its picture.
        std::error_code ignored;
        const std::filesystem::path folder =
            std::filesystem::path(options.screenshot).parent_path();
        if (!folder.empty() && !std::filesystem::is_directory(folder, ignored)) {
            error = "--screenshot: the folder '" + folder.string() + "' does not exist";
            return false;
        }
    }
    return true;
}

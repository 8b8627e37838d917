#include "ProgramOptions.h"

#include <cstdlib>
#include <string_view>

namespace {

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

const char* ProgramUsage() {
    return "usage: mptool [options]\n"
           "  --simulate N        use N simulated boot-loader mice instead of real ones,\n"
           "                      plugged in one after another\n"
           "  --simulate-app N    add N simulated mice running their product firmware\n"
           "  --start-all[=N]     press Start All once N mice are bound (default: all simulated)\n"
           "  --exit-when-done    press Exit once every started slot has finished;\n"
           "                      the exit status is 0 only if every started slot succeeded\n"
           "  --headless          use the terminal panel even when a display is available\n"
           "  --screenshot FILE   save the window as a PNG image just before it closes\n"
           "  --show-settings     show the Settings button (hidden on the production line)\n"
           "  --config FILE       read and write FILE instead of config.ini beside the program\n"
           "  --convert-hex FILE  convert an Intel HEX file into a .bin file of the same name\n"
           "                      beside it, then exit (non-zero status on failure)\n"
           "  --help              this text\n";
}

bool ParseProgramOptions(int argc, char** argv, ProgramOptions& options, std::string& error) {
    bool startAllCountGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = std::string(arg) + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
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
        } else if (arg == "--start-all") {
            if (!startAllCountGiven) options.startAll = -1;
        } else if (arg.starts_with("--start-all=")) {
            if (!ParseCount(arg.substr(12), options.startAll) || options.startAll == 0) {
                error = "--start-all=N needs a number from 1";
                return false;
            }
            startAllCountGiven = true;
        } else if (arg == "--exit-when-done") {
            options.exitWhenDone = true;
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--show-settings") {
            options.showSettings = true;
        } else if (arg == "--screenshot") {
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
        } else {
            error = "unknown option '" + std::string(arg) + "'";
            return false;
        }
    }
    if (options.startAll < 0 && !startAllCountGiven) {
        options.startAll = options.simulate + options.simulateAppMode;
        if (options.startAll == 0) options.startAll = 1;
    }
    // Sixteen slots: waiting for more bound mice than that would wait for ever.
    if (options.startAll > 16) options.startAll = 16;
    return true;
}

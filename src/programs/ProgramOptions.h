// The program's command line. With no option the tool behaves as the station always did:
// the real mice, the desktop window (or the terminal panel without a display), no automation.
#pragma once

#include <string>

struct ProgramOptions {
    int simulate = 0;           // --simulate N: N simulated boot-loader mice instead of real ones
    int simulateAppMode = 0;    // --simulate-app N: N more, running their product firmware
    int plugAfter = 0;          // --plug-after S: the simulated mice arrive S seconds later
    int startAll = 0;           // --start-all[=N]: press Start All once N mice are bound
    bool unattended = false;    // --unattended: start each newly bound mouse when it is ready
    bool exitWhenDone = false;  // --exit-when-done: press Exit once every started slot ended
                                // (teaching: once the map is saved)
    int teachFixture = 0;       // --teach-fixture[=N]: teach the map of an N-socket fixture
    bool headless = false;      // --headless: the terminal panel even with a display
    bool showSettings = false;  // --show-settings: show the (normally hidden) Settings button
    std::string screenshot;     // --screenshot FILE.png: the window as it is before exit
    std::string configPath;     // --config FILE: another config.ini
    std::string convertHex;     // --convert-hex FILE.hex: write FILE.bin beside it and exit
    bool help = false;
    bool version = false;       // --version: name and version, then exit
};

// The program being built: mptool has the desktop window, mptool-console has not and
// refuses what only the window can do.
struct ProgramKind {
    const char* name = "mptool";
    bool desktop = true;
};

// false with a message in error when the command line is wrong or asks for something that
// cannot happen (an option that would silently do nothing).
bool ParseProgramOptions(int argc, char** argv, const ProgramKind& kind, ProgramOptions& options,
                         std::string& error);
// The --help text. It is also the source of the man pages (help2man), so an option is
// described here once.
std::string ProgramUsage(const ProgramKind& kind);
// "mptool 2.2": the --version line.
std::string ProgramVersion(const ProgramKind& kind);

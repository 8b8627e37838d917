// The program's command line. With no option the tool behaves as the station always did:
// the real mice, the desktop window (or the terminal panel without a display), no automation.
#pragma once

#include <string>

struct ProgramOptions {
    int simulate = 0;            // --simulate N: N simulated boot-loader mice instead of real ones
    int simulateAppMode = 0;     // --simulate-app N: N more, running their product firmware
    int startAll = 0;            // --start-all[=N]: press Start All once N mice are bound
    bool exitWhenDone = false;   // --exit-when-done: press Exit once every started slot ended
    bool headless = false;       // --headless: the terminal panel even with a display
    bool showSettings = false;   // --show-settings: show the (normally hidden) Settings button
    std::string screenshot;      // --screenshot FILE.png: the window as it is before exit
    std::string configPath;      // --config FILE: another config.ini
    std::string convertHex;      // --convert-hex FILE.hex: write FILE.bin beside it and exit
    bool help = false;
};

// false with a message in error when the command line is wrong.
bool ParseProgramOptions(int argc, char** argv, ProgramOptions& options, std::string& error);
const char* ProgramUsage();

// mptool: plug mice in, press Start All, watch sixteen tiles turn green.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "FrontEnd.h"
#include "ProgramOptions.h"
#include "app/AutoRunHandler.h"
#include "app/CVQ18R406_MP_TOOLApp.h"
#include "app/MessageTable.h"
#include "burn/SlotState.h"
#include "device/sim/SimHidSystem.h"
#include "firmware/ConfigFile.h"
#include "firmware/HexConvertCommand.h"
#include "firmware/InternalFirmware.h"
#include "platform/console/ConsoleDialogWindow.h"
#include "platform/console/TextCanvas.h"
#include "platform/text/Text.h"
#include "res/DialogTemplates.h"
#ifdef MPTOOL_HAVE_HIDRAW
#include "device/hidraw/HidrawSystem.h"
#endif

namespace {

const char* StateName(int32_t state) {
    switch (state) {
        case TILE_WHITE: return "white";
        case TILE_YELLOW: return "yellow";
        case TILE_GREEN: return "green";
        default: return "red";
    }
}

void PrintSummary(const CVQ18R406_MP_TOOLDlg& dialog) {
    std::printf("\n");
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const int slot = row * 4 + column;
            const CMouseStatic::Fields fields = dialog.m_tiles[slot].Snapshot();
            std::string cell = std::to_string(slot + 1) + " " + StateName(fields.m_nState) + " " +
                               text::ToUtf8(fields.m_strLine2.empty() ? fields.m_strLine1 : fields.m_strLine2);
            // Pad by characters, not bytes, so Chinese texts keep the columns roughly aligned.
            size_t width = 0;
            for (unsigned char c : cell) width += (c & 0xC0) != 0x80;
            while (width++ < 22) cell.push_back(' ');
            std::printf("%s", cell.c_str());
        }
        std::printf("\n");
    }
    int32_t successes, failures;
    {
        std::lock_guard lock(burnLock);
        successes = successCount;
        failures = failCount;
    }
    std::printf("%s %d   %s %d\n", text::ToUtf8(Message(MSG_SUCCESS_COUNT)).c_str(), successes,
                text::ToUtf8(Message(MSG_FAIL_COUNT)).c_str(), failures);
    std::fflush(stdout);
}

#ifdef MPTOOL_HAVE_QT
bool HaveDisplay() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return (display && *display) || (wayland && *wayland) || (platform && *platform);
}
#endif

}  // namespace

int RunConsoleFrontEnd(dialog::IDialogHandler& handler, const FrontEndOptions& options) {
    console::ConsoleOptions consoleOptions;
    consoleOptions.watchedTexts = {{IDC_SUCCESS_COUNT, "success count"}, {IDC_FAIL_COUNT, "fail count"}};
    consoleOptions.closeOnInterrupt = true;
    console::ConsoleDialogWindow window(MainDialogTemplate, consoleOptions);
    if (options.showSettings) window.ShowItem(IDC_SETTINGS, true);
    return window.Run(handler);
}

int main(int argc, char** argv) {
    ProgramOptions options;
    std::string error;
    if (!ParseProgramOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "mptool: %s\n\n%s", error.c_str(), ProgramUsage());
        return 2;
    }
    if (options.help) {
        std::printf("%s", ProgramUsage());
        return 0;
    }
    if (!options.configPath.empty()) SetConfigFilePathOverride(options.configPath);
    if (!options.convertHex.empty()) return RunHexConvertCommand(text::FromUtf8(options.convertHex));

    if (InternalFirmwareIsPlaceholder()) {
        std::fprintf(stderr,
                     "mptool: WARNING: this build carries the placeholder firmware image, not the "
                     "product's; do not burn real mice with it (see docs/firmware.md)\n");
    }

    const bool simulated = options.simulate > 0 || options.simulateAppMode > 0;
    std::unique_ptr<device::IHidSystem> hid;
    device::sim::SimHidSystem* sim = nullptr;
    if (simulated) {
        auto simulation = std::make_unique<device::sim::SimHidSystem>();
        sim = simulation.get();
        hid = std::move(simulation);
    } else {
#ifdef MPTOOL_HAVE_HIDRAW
        hid = std::make_unique<device::hidraw::HidrawSystem>();
#else
        std::fprintf(stderr, "mptool: built without the Linux HID backend; use --simulate N\n");
        return 2;
#endif
    }

    bool useQt = false;
#ifdef MPTOOL_HAVE_QT
    useQt = !options.headless && HaveDisplay();
    if (useQt) PrepareQtFrontEnd(argc, argv);
#endif
    if (!useQt && !options.screenshot.empty()) {
        std::fprintf(stderr, "mptool: --screenshot needs the desktop window (a display, no --headless)\n");
        return 2;
    }

    // Simulated mice arrive one after another once the window is up, as they would when an
    // operator plugs them in, so the arrival path runs exactly as on the line.
    std::atomic<bool> stopPlugging{false};
    std::thread plugger;
    if (sim) {
        plugger = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (int i = 0; i < options.simulate + options.simulateAppMode && !stopPlugging; ++i) {
                if (i < options.simulate) {
                    sim->AddIspMouse();
                } else {
                    sim->AddAppModeMouse();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    }

    FrontEndOptions frontEnd;
    frontEnd.showSettings = options.showSettings;
    frontEnd.screenshot = options.screenshot;

    bool succeeded = true;
    CVQ18R406_MP_TOOLApp app;
    app.InitInstance(*hid, [&](CVQ18R406_MP_TOOLDlg& dialog) {
        std::function<void()> screenshotNow;
        AutoRunOptions autoRun;
        autoRun.startWhenBound = options.startAll;
        autoRun.exitWhenDone = options.exitWhenDone;
        autoRun.beforeExit = [&screenshotNow] {
            if (screenshotNow) screenshotNow();
        };
        AutoRunHandler handler(dialog, autoRun);
        int result;
#ifdef MPTOOL_HAVE_QT
        if (useQt) {
            result = RunQtFrontEnd(handler, frontEnd, screenshotNow);
        } else {
            result = RunConsoleFrontEnd(handler, frontEnd);
        }
#else
        result = RunConsoleFrontEnd(handler, frontEnd);
#endif
        stopPlugging = true;
        if (plugger.joinable()) plugger.join();
        PrintSummary(dialog);
        if (options.startAll > 0) succeeded = handler.AllStartedSucceeded();
        // The next start would hand out this run's numbers again: not a clean run.
        if (options.exitWhenDone && !ConfigFailure().empty()) succeeded = false;
        return result;
    });
    app.ExitInstance();
    if (plugger.joinable()) plugger.join();
#ifdef MPTOOL_HAVE_QT
    if (useQt) FinishQtFrontEnd();
#endif
    return succeeded ? 0 : 1;
}

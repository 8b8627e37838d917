// mptool: plug mice in, press Start All, watch sixteen tiles turn green.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <memory>
#include <mutex>
#include <thread>

#include "FrontEnd.h"
#include "PanelPhrases.h"
#include "PanelPublishing.h"
#include "ProgramOptions.h"
#include "SummaryRow.h"
#include "app/AutoRunHandler.h"
#include "app/CVQ18R406_MP_TOOLApp.h"
#include "app/PermissionNotice.h"
#include "app/StartupWarnings.h"
#include "burn/JobRecord.h"
#include "burn/SlotState.h"
#include "device/DeviceIds.h"
#include "device/sim/SimHidSystem.h"
#include "firmware/ConfigFile.h"
#include "firmware/HexConvertCommand.h"
#include "firmware/InternalFirmware.h"
#include "platform/console/ConsoleDialogWindow.h"
#include "platform/console/TextCanvas.h"
#include "platform/text/Text.h"
#include "record/RecordSettings.h"
#include "res/DialogTemplates.h"
#include "res/MessageTable.h"
#ifdef MPTOOL_HAVE_HIDRAW
#include "device/usb/UsbHidSystem.h"
#endif

namespace {

#ifdef MPTOOL_HAVE_QT
constexpr ProgramKind Kind{"mptool", true};
#else
constexpr ProgramKind Kind{"mptool-console", false};
#endif

const char* StateName(int32_t state) {
    switch (state) {
        case TILE_WHITE:
            return "white";
        case TILE_YELLOW:
            return "yellow";
        case TILE_GREEN:
            return "green";
        default:
            return "red";
    }
}

void PrintSummary(const CVQ18R406_MP_TOOLDlg& dialog) {
    std::printf("\n");
    for (int slot = 0; slot < SlotCount; ++slot) {
        const CMouseStatic::Fields fields = dialog.m_tiles[slot].Snapshot();
        const std::u16string& shown = fields.m_strLine2.empty() ? fields.m_strLine1 : fields.m_strLine2;
        std::printf("%s\n", SummaryLine(slot + 1, StateName(fields.m_nState), shown).c_str());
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
// Qt ends the process with exit() from inside its event loop when the display's connection
// breaks (the X server went away): exit's clean-up would then destroy the slot workers while
// they burn. While the window runs, this closes the tool as Exit does instead, and ends the
// process before exit's clean-up can reach the workers.
std::function<void()> closeWhenTheDisplayGoes;  // main thread only

extern "C" void OnExitUnderTheWindow() {
    if (closeWhenTheDisplayGoes) {
        auto close = std::move(closeWhenTheDisplayGoes);
        close();
    }
}

bool HaveDisplay() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return (display && *display) || (wayland && *wayland) || (platform && *platform);
}
#endif

}  // namespace

console::PanelLayout MainPanelLayout(bool teaching) {
    console::PanelLayout layout;
    for (int i = 0; i < SlotCount; ++i) layout.tiles.push_back(IDC_TILE_FIRST + i);
    layout.columns = 4;
    layout.tileKeys = "abcdefghijklmnop";
    // Enter is the default button's key, as in the window; Esc its cancel key.
    layout.buttons = {{IDC_START_ALL, {console::KeyEnter}, "Enter"},
                      {IDC_REFRESH, {'r'}, "r"},
                      {IDC_SETTINGS, {}, ""},  // shown when visible; its dialog needs the window
                      {IDC_EXIT, {'x', console::KeyEscape}, "x/Esc"}};
    layout.radios = {
        {IDC_SIMPLIFIED, {'1'}, "1"}, {IDC_TRADITIONAL, {'2'}, "2"}, {IDC_ENGLISH, {'3'}, "3"}};
    layout.counters = {{IDC_SUCCESS_LABEL, IDC_SUCCESS_COUNT}, {IDC_FAIL_LABEL, IDC_FAIL_COUNT}};
    layout.infoTexts = {IDC_PRODUCT_LINE, IDC_VERSION_LINE, IDC_BUILD_LINE};
    layout.phrase = [teaching](console::PanelPhrase phrase) {
        if (teaching && phrase == console::PanelPhrase::Help)
            return TeachingHelpPhrase(CurrentLanguage.load());
        return MainPanelPhrase(phrase, CurrentLanguage.load());
    };
    return layout;
}

int RunConsoleFrontEnd(dialog::IDialogHandler& handler, const FrontEndOptions& options) {
    console::ConsoleOptions consoleOptions;
    consoleOptions.watchedTexts = {{IDC_SUCCESS_COUNT, "success count"},
                                   {IDC_FAIL_COUNT, "fail count"}};
    consoleOptions.closeOnInterrupt = true;
    consoleOptions.panel = MainPanelLayout(options.teaching);
    console::ConsoleDialogWindow window(MainDialogTemplate, consoleOptions);
    if (options.showSettings) window.ShowItem(IDC_SETTINGS, true);
    const int result = window.Run(handler);
    if (options.beforeWindowGoes) options.beforeWindowGoes();
    return result;
}

int main(int argc, char** argv) {
    ProgramOptions options;
    std::string error;
    if (!ParseProgramOptions(argc, argv, Kind, options, error)) {
        std::fprintf(stderr, "%s: %s\n\n%s", Kind.name, error.c_str(), ProgramUsage(Kind).c_str());
        return 2;
    }
    if (options.help) {
        std::printf("%s", ProgramUsage(Kind).c_str());
        return 0;
    }
    if (options.version) {
        std::printf("%s", ProgramVersion(Kind).c_str());
        return 0;
    }
    if (!options.configPath.empty()) SetConfigFilePathOverride(options.configPath);
    if (!options.convertHex.empty())
        return RunHexConvertCommand(text::FromUtf8(options.convertHex));

    // Told on standard error at once, and again in the window once it is up (below).
    std::vector<std::u16string> startupWarnings;
    if (InternalFirmwareIsPlaceholder()) {
        startupWarnings.push_back(
            u"mptool: WARNING: this build carries the placeholder firmware image, not the "
            u"product's; do not burn real mice with it (see docs/firmware.md)");
    }
    if (AppModeVendorId == PlaceholderVendorId) {
        startupWarnings.push_back(
            u"mptool: WARNING: this build looks for mice in application mode under the "
            u"open test vendor id 1209, not the product's; build with "
            u"-DMPTOOL_APP_MODE_VENDOR_ID=<the product's vendor id>");
    }
    for (const std::u16string& warning : startupWarnings)
        std::fprintf(stderr, "%s\n", text::ToUtf8(warning).c_str());

    // Every job gets its row in the production record, or fails before its mouse is touched.
    record::RecordSettings recordSettings;
    std::string recordError;
    const bool recordSettingsRead =
        record::ReadRecordSettings(ConfigFilePath(), recordSettings, recordError);
    if (recordSettingsRead) {
        if (const std::string warning =
                record::ExposedPasswordWarning(ConfigFilePath(), recordSettings);
            !warning.empty()) {
            std::fprintf(stderr, "mptool: WARNING: %s\n", warning.c_str());
        }
        SetProductionRecord(record::OpenProductionRecord(recordSettings));
    } else {
        std::fprintf(stderr, "mptool: %s; every slot fails until it is mended\n",
                     recordError.c_str());
        SetProductionRecord(record::UnavailableRecord(recordError));
    }

    const bool simulated = options.simulate > 0 || options.simulateAppMode > 0;
    std::unique_ptr<device::IHidSystem> hid;
    device::sim::SimHidSystem* sim = nullptr;
#ifdef MPTOOL_HAVE_HIDRAW
    device::usb::UsbHidSystem* hidraw = nullptr;
#endif
    if (simulated) {
        auto simulation = std::make_unique<device::sim::SimHidSystem>();
        sim = simulation.get();
        hid = std::move(simulation);
    } else {
#ifdef MPTOOL_HAVE_HIDRAW
        device::usb::UsbHidSystem::Options hidOptions;
        // Every mouse through hidraw, as a station without usbfs access runs: for comparing the
        // two, never needed on a line.
        const char* backend = std::getenv("MPTOOL_HID_BACKEND");
        hidOptions.forceHidraw = backend && std::string_view(backend) == "hidraw";
        auto system = std::make_unique<device::usb::UsbHidSystem>(hidOptions);
        hidraw = system.get();
        hid = std::move(system);
#else
        std::fprintf(stderr,
                     "mptool-console: built without the Linux HID backend; use --simulate N\n");
        return 2;
#endif
    }

    bool useQt = false;
#ifdef MPTOOL_HAVE_QT
    useQt = !options.headless && HaveDisplay();
    if (useQt) {
        if (const std::string problem = DisplayProblem(); !problem.empty()) {
            // An operator at a terminal (an SSH session that forwarded a display now gone)
            // still gets the panel; a script gets one clear error instead of Qt's abort.
            if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
                std::fprintf(stderr,
                             "%s: %s; nothing was started (--headless runs without a "
                             "display)\n",
                             Kind.name, problem.c_str());
                return 2;
            }
            std::fprintf(stderr, "%s: %s: using the terminal panel\n", Kind.name, problem.c_str());
            useQt = false;
        }
    }
    if (useQt) PrepareQtFrontEnd(argc, argv);
#endif
    if (!useQt && !options.screenshot.empty()) {
        std::fprintf(stderr,
                     "%s: --screenshot needs the desktop window (a display, no --headless)\n",
                     Kind.name);
        return 2;
    }

    // Simulated mice arrive one after another once the window is up, as they would when an
    // operator plugs them in, so the arrival path runs exactly as on the line.
    std::atomic<bool> stopPlugging{false};
    std::thread plugger;
    if (sim) {
        plugger = std::thread([&] {
            const auto plugAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(300) +
                                std::chrono::seconds(options.plugAfter);
            while (!stopPlugging && std::chrono::steady_clock::now() < plugAt)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (int i = 0; i < options.simulate + options.simulateAppMode && !stopPlugging; ++i) {
                // A tray of sixteen plugged in no particular order: sockets on two eight-port
                // hubs, met in an order of their own, so a map taught from them is no
                // identity and the same ports come back at every start.
                device::sim::SimMouseSettings settings;
                const int port = (i * 7) % 16;
                const int hub = 1 + 2 * (i / 16) + (port < 8 ? 0 : 1);
                settings.portPath =
                    "3-" + std::to_string(hub) + "." + std::to_string(port % 8 + 1);
                if (i < options.simulate) {
                    sim->AddIspMouse(settings);
                } else {
                    sim->AddAppModeMouse(settings);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    }

    FrontEndOptions frontEnd;
    frontEnd.showSettings = options.showSettings;
    frontEnd.screenshot = options.screenshot;
    frontEnd.teaching = options.teachFixture > 0;
    frontEnd.beforeWindowGoes = [&] {
        stopPlugging = true;
        if (plugger.joinable()) plugger.join();
    };

    bool succeeded = true;
    bool screenshotSaved = false;
    CVQ18R406_MP_TOOLApp app;
    app.InitInstance(*hid, [&](CVQ18R406_MP_TOOLDlg& dialog) {
        std::function<bool()> screenshotNow;
        AutoRunOptions autoRun;
        autoRun.startWhenBound = options.startAll;
        autoRun.startEachWhenBound = options.unattended;
        autoRun.exitWhenDone = options.exitWhenDone && options.teachFixture == 0;
        autoRun.exitWhenTaught = options.exitWhenDone && options.teachFixture > 0;
        dialog.m_teachSockets = options.teachFixture;
        autoRun.beforeExit = [&] {
            if (screenshotNow) screenshotSaved = screenshotNow();
        };
        AutoRunHandler handler(dialog, autoRun);
        // The panel as the line's page shows it, in the station's own records.db.
        std::unique_ptr<record::StationPanelPublisher> panelPublisher;
        if (recordSettingsRead) panelPublisher = StartPanelPublishing(dialog, recordSettings);
        StartupWarnings warned(handler, startupWarnings);
        PermissionNotice notice(warned);
#ifdef MPTOOL_HAVE_HIDRAW
        if (hidraw) {
            hidraw->SetAccessDeniedSink(
                [&notice](const std::string& node) { notice.Report(node); });
        }
#endif
        int result;
#ifdef MPTOOL_HAVE_QT
        if (useQt) {
            static const bool registered = std::atexit(OnExitUnderTheWindow) == 0;
            if (registered) {
                closeWhenTheDisplayGoes = [&] {
                    std::fprintf(stderr,
                                 "%s: the display went away: closing as Exit does (running "
                                 "slots are stopped first)\n",
                                 Kind.name);
                    // What the window's own close would have done: WM_DESTROY stops and
                    // joins the workers, completes their rows and saves the number.
                    notice.WindowProc(dialog::WM_DESTROY, 0, 0);
                    frontEnd.beforeWindowGoes();
                    PrintSummary(dialog);
                    app.ExitInstance();
                    SetProductionRecord(nullptr);
                    std::fflush(nullptr);
                    std::_Exit(1);
                };
            }
            result = RunQtFrontEnd(notice, frontEnd, screenshotNow);
            closeWhenTheDisplayGoes = nullptr;
        } else {
            result = RunConsoleFrontEnd(notice, frontEnd);
        }
#else
        result = RunConsoleFrontEnd(notice, frontEnd);
#endif
#ifdef MPTOOL_HAVE_HIDRAW
        if (hidraw) hidraw->SetAccessDeniedSink(nullptr);  // the notice ends with this scope
#endif
        panelPublisher.reset();  // its last picture, while the dialog still stands
        stopPlugging = true;
        if (plugger.joinable()) plugger.join();
#ifdef MPTOOL_HAVE_HIDRAW
        // What the usbfs timeout is measured against (the virtual-machine test prints it).
        if (hidraw && std::getenv("MPTOOL_REPORT_LATENCY")) {
            const auto latency = hidraw->MeasuredLatency();
            std::fprintf(stderr, "mptool: usbfs: %llu requests answered, the slowest in %.1f ms\n",
                         static_cast<unsigned long long>(latency.answered),
                         static_cast<double>(latency.slowestUs) / 1000.0);
        }
#endif
        PrintSummary(dialog);
        if (options.startAll > 0 || options.unattended) succeeded = handler.AllStartedSucceeded();
        if (options.teachFixture > 0 && options.exitWhenDone) succeeded = handler.FixtureSaved();
        // The next start would hand out this run's numbers again: not a clean run.
        if (options.exitWhenDone && !ConfigFailure().empty()) succeeded = false;
        return result;
    });
    if (!options.screenshot.empty() && !screenshotSaved) {
        std::fprintf(stderr, "%s: --screenshot: could not save '%s'\n", Kind.name,
                     options.screenshot.c_str());
        succeeded = false;
    }
    app.ExitInstance();
    SetProductionRecord(nullptr);
    if (plugger.joinable()) plugger.join();
#ifdef MPTOOL_HAVE_QT
    if (useQt) FinishQtFrontEnd();
#endif
    return succeeded ? 0 : 1;
}

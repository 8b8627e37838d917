// burn_bench: how close the engine comes to the waits the burn must make. Real time, the
// real engine and console panel, simulated mice. Prints ratios; never a test.
//
//   burn ratio N = wall time of N parallel burns / the mandated waits of one burn
//
// 1.00 means the N burns cost nothing but their waits, which proves they run in parallel
// and the tool adds nothing of its own.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/AutoRunHandler.h"
#include "app/CVQ18R406_MP_TOOLApp.h"
#include "burn/JobRecord.h"
#include "burn/SlotState.h"
#include "device/sim/SimHidSystem.h"
#include "firmware/ConfigFile.h"
#include "platform/console/ConsoleDialogWindow.h"
#include "platform/dialog/WindowMessages.h"
#include "record/RecordSettings.h"
#include "res/DialogTemplates.h"

namespace {

using Clock = std::chrono::steady_clock;
// The waits one burn must make add up to 2410 ms; every burn ratio divides a wall time by this
// figure, so 1.00 means the run took no longer than these waits.
constexpr double MandatedWaitsMs = 2000 + 200 + 100 + 100 + 10;

// Adds user and system time for the whole process and all of its threads, so the engine's worker
// threads and the panel are counted too. For example, 1 s 200000 us of user time plus 0 s 300000
// us of system time gives 1.5 s.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Notes when Start All is handled, when the last run has ended, and when every mouse is bound.
class TimingHandler : public dialog::IDialogHandler {
public:
    // Sits in front of the AutoRunHandler: every message goes through unchanged, and the handler
    // only reads the clock around it.
    TimingHandler(AutoRunHandler& inner, int mice) : m_inner(inner), m_mice(mice) {}
    void OnAttach(dialog::IDialogWindow* window) override { m_inner.OnAttach(window); }
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        const bool startAll =
            message == dialog::WM_COMMAND && dialog::CommandControlId(wParam) == dialog::IDOK;
        // The clock is read before the inner handler handles Start All, so the wall time includes
        // everything that handling sets off.
        if (startAll) start = Clock::now();
        const intptr_t result = m_inner.WindowProc(message, wParam, lParam);
        // Checked after every message once the inner handler has run; only the first time the
        // bound count reaches the mouse count is kept.
        if (!allBound && Bound() >= m_mice) allBound = Clock::now();
        return result;
    }
    // Stays at the clock's epoch if Start All never arrives, and then the wall time measured from
    // it means nothing.
    Clock::time_point start{};
    // Left empty if the bound count never reaches the mouse count; Run then leaves bindMs at zero.
    std::optional<Clock::time_point> allBound;

private:
    // Counts the slots whose slotPresent entry is set, reading them under burnLock, the lock the
    // shared slot state is read under.
    int Bound() const {
        std::lock_guard lock(burnLock);
        int bound = 0;
        for (int i = 0; i < SlotCount; ++i) bound += slotPresent[i];
        return bound;
    }
    AutoRunHandler& m_inner;
    int m_mice;
};

// Figures for one run. wallMs runs from Start All to the moment just before exit, and bindMs from
// the plug-in moment to the point where every mouse is bound.
struct Result {
    double wallMs = 0;
    double cpuSecondsPerBurn = 0;
    double reportsPerBurn = 0;
    double bindMs = 0;
    int succeeded = 0;
};

// One real-time run: the app starts the panel on a console window, a second thread plugs in the
// simulated mice, and auto-run starts when all mice are bound and exits when they are done. Slot
// state is reset first so counts from earlier runs don't carry over.
Result Run(int mice, int latencyMs) {
    InitSlotState();
    device::sim::SimHidSystem sim;
    std::vector<device::sim::SimMouse*> added;
    Result result;
    Clock::time_point plugged{};
    Clock::time_point finished{};
    double cpuAtStart = 0;
    CVQ18R406_MP_TOOLApp app;
    app.InitInstance(sim, [&](CVQ18R406_MP_TOOLDlg& dialog) {
        AutoRunOptions options;
        options.startWhenBound = mice;
        options.exitWhenDone = true;
        // Called just before the app exits, so the time it records marks the end of the last burn.
        options.beforeExit = [&] { finished = Clock::now(); };
        AutoRunHandler autoRun(dialog, options);
        TimingHandler timing(autoRun, mice);
        // The console panel's output goes to /dev/null so printing doesn't add to the times.
        std::FILE* quiet = std::fopen("/dev/null", "w");
        console::ConsoleOptions consoleOptions;
        consoleOptions.out = quiet;
        console::ConsoleDialogWindow window(MainDialogTemplate, consoleOptions);
        // The mice arrive together once the panel is up, as when a tray of them is plugged in.
        std::thread plugger([&] {
            // The 100 ms delay lets window.Run bring the panel up before any mouse appears.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            plugged = Clock::now();
            device::sim::SimMouseSettings settings;
            settings.latencyMs = latencyMs;
            for (int i = 0; i < mice; ++i) {
                device::sim::SimMouse& mouse = sim.AddIspMouse(settings);
                mouse.SetTracing(false);
                // Only this thread writes to added, and it is read only after the join below, so
                // the two threads never use it at the same time.
                added.push_back(&mouse);
            }
        });
        // The CPU reading starts before the panel runs, so the CPU figure covers the whole run and
        // not only the burns.
        cpuAtStart = CpuSeconds();
        window.Run(timing);
        plugger.join();
        std::fclose(quiet);
        result.wallMs = std::chrono::duration<double, std::milli>(finished - timing.start).count();
        if (timing.allBound) {
            result.bindMs =
                std::chrono::duration<double, std::milli>(*timing.allBound - plugged).count();
        }
        std::lock_guard lock(burnLock);
        // successCount is read under burnLock, the same lock Bound uses.
        result.succeeded = successCount;
        return 0;
    });
    // The CPU time of the whole run is split evenly across the mice, so this figure includes the
    // cost of starting the panel.
    result.cpuSecondsPerBurn = (CpuSeconds() - cpuAtStart) / mice;
    int reports = 0;
    for (auto* mouse : added) reports += mouse->ReportCount();
    // The average number of reports each simulated mouse received; main uses it to work out how
    // much time the reports should add.
    result.reportsPerBurn = static_cast<double>(reports) / mice;
    return result;
}

}  // namespace

int main() {
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() / "burn_bench-config.ini";
    // Removing the config file first means every run starts from the same state and no values are
    // left over from an earlier bench.
    std::filesystem::remove(config);
    SetConfigFilePathOverride(config);

    const Result one = Run(1, 0);
    const Result sixteen = Run(16, 0);
    std::printf("zero-latency mice, mandated waits per burn %.0f ms\n", MandatedWaitsMs);
    std::printf("  1 mouse:   wall %.1f ms, %d ok, CPU %.4f s per burn\n", one.wallMs,
                one.succeeded, one.cpuSecondsPerBurn);
    std::printf("  16 mice:   wall %.1f ms, %d ok, CPU %.4f s per burn\n", sixteen.wallMs,
                sixteen.succeeded, sixteen.cpuSecondsPerBurn);

    const Result slow = Run(16, 1);
    // With 1 ms of latency per report, the reports of one burn add reportsPerBurn milliseconds to
    // the mandated waits. For example, 500 reports give an expected 2910 ms, and a ratio of 1.00
    // means the 16 burns took no longer than a single burn would.
    const double expected = MandatedWaitsMs + slow.reportsPerBurn * 1.0;
    std::printf("1 ms per report: 16 mice, %.0f reports per burn, wall %.1f ms, %d ok\n",
                slow.reportsPerBurn, slow.wallMs, slow.succeeded);
    std::printf("  ratio to waits + reports x latency: %.2f\n", slow.wallMs / expected);
    std::printf("16 mice arriving to all 16 bound: %.1f ms\n", sixteen.bindMs);

    // The production record on its SQLite file against none, alternated so both see the same
    // machine; the median of each.
    const std::filesystem::path records = config.parent_path() / "records.db";
    std::vector<double> without, with;
    bool recordedOk = true;
    // Each round runs one burn with no record and then one with a record, one after the other; the
    // production record is set only for the second run and cleared straight after.
    for (int round = 0; round < 3; ++round) {
        without.push_back(Run(16, 0).wallMs);
        record::RecordSettings settings;
        settings.sqliteFile = records;
        settings.identity = {"bench", "bench"};
        SetProductionRecord(record::OpenProductionRecord(settings));
        const Result recorded = Run(16, 0);
        SetProductionRecord(nullptr);
        recordedOk = recordedOk && recorded.succeeded == 16;
        with.push_back(recorded.wallMs);
    }
    // After sorting three times, index 1 holds the median.
    std::sort(without.begin(), without.end());
    std::sort(with.begin(), with.end());
    std::filesystem::remove(records);
    // SQLite's WAL and shared-memory files sit next to the database, so they are removed along
    // with it.
    std::filesystem::remove(records.string() + "-wal");
    std::filesystem::remove(records.string() + "-shm");
    std::printf("16 mice with the production record (SQLite): wall %.1f ms, without %.1f ms "
                "(medians of 3)\n", with[1], without[1]);
    std::printf("record ratio 16: %.3f\n", with[1] / without[1]);


    std::filesystem::remove(config);
    std::printf("burn ratio 1: %.2f\n", one.wallMs / MandatedWaitsMs);
    std::printf("burn ratio 16: %.2f\n", sixteen.wallMs / MandatedWaitsMs);
    // Exits with 0 only if every mouse of the 1-mouse run, the 16-mouse run and every recorded run
    // succeeded; the ratios themselves never affect the exit code.
    return one.succeeded == 1 && sixteen.succeeded == 16 && recordedOk ? 0 : 1;
}

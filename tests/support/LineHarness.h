// A station on a messy line, driven from the outside: simulated mice come and go and fail,
// an operator presses what the window offers, the program is closed, restarted and killed.
// The test plays the UI thread; the sixteen workers run for real, in virtual time. Workers
// can be held inside a chosen report so that the operator acts mid-burn at a known point.
//
// After every step the station's promises are checked, from what the mice and the window
// show rather than from the engine's own bookkeeping:
// - serial numbers (SerialRuleChecker) with auto-increase on; with it off, the numbers and
//   the stored "Serial number" stay as they were;
// - a mouse is erased only for a start of its own slot, at most once per start (the second
//   stage of a two-stage update counts only after the mouse left, and only if that start was
//   not stopped; it goes to whichever mouse then holds the slot);
// - a bound mouse that never left stays bound to its slot;
// - Exit, Refresh and Settings are never enabled while a slot runs, Start All never with
//   nothing Ready, and the window never closes mid-burn;
// - a green tile's mouse holds the image and the number the tile shows;
// - when everything has settled: the success counter equals the burns the mice accepted, the
//   labels show the counters, and an erase stage whose mouse came back was continued.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/CVQ18R406_MP_TOOLDlg.h"
#include "device/sim/SimHidSystem.h"
#include "support/FakeSleeper.h"
#include "support/RecordingWindow.h"
#include "support/SerialRuleChecker.h"
#include "support/TempDir.h"

class LineHarness {
public:
    // label names the run in every message ("seed 17").
    explicit LineHarness(std::string label);
    ~LineHarness();
    LineHarness(const LineHarness&) = delete;
    LineHarness& operator=(const LineHarness&) = delete;

    // config.ini
    void WriteConfig(const std::string& contents);
    std::string ReadConfig() const;
    // The "Serial number" value exactly as stored; nullopt when the file cannot be read.
    std::optional<std::string> StoredSerial() const;
    // config.ini is replaced by a folder: it can be neither read nor written (even by root).
    // Mending puts the file back as it was. Only while the program is closed.
    void BreakConfig();
    void MendConfig();
    bool ConfigBroken() const { return m_brokenConfig.has_value(); }

    // The program.
    bool IsOpen() const { return m_dialog != nullptr; }
    void Open();
    bool Exit();  // presses Exit when it is enabled; true when the window closed
    // As kill -9 at this moment: nothing after it reaches config.ini or a mouse. The mice
    // stay on the line and are there when the program starts again.
    void Kill();

    // The operator. Buttons act only when enabled; Enter is command 1 whatever its state.
    void StartAll();
    void Enter();
    void DoubleClick(int slot);
    void Refresh();
    void Language(int which);  // 0 English, 1 Simplified, 2 Traditional
    void Settings(bool toggleIncrease, bool toggleCheckIsp);

    // The line.
    device::sim::SimMouse& AddMouse(const device::sim::SimMouseSettings& settings = {},
                                    bool plugIn = true);
    void Plug(device::sim::SimMouse& mouse);
    void Pull(device::sim::SimMouse& mouse);
    // Out and in again (or out, and another mouse in) before the window hears of either: the
    // nodes come back under the same names.
    void Swap(device::sim::SimMouse& out, device::sim::SimMouse& in);
    // The next job on this mouse stops inside its nth report of this letter until released.
    void Hold(device::sim::SimMouse& mouse, char letter, int nth, device::sim::SimInterface where);
    bool IsHeld(const device::sim::SimMouse& mouse) const;
    void Release(device::sim::SimMouse& mouse);
    void ReleaseAll();

    // Plays the UI thread until the station is quiet: nothing left to deliver and every
    // running slot's worker held. Then checks the invariants.
    void Pump();
    // Releases every held worker and plays until nothing runs; then the settled checks.
    void Drain();

    std::vector<device::sim::SimMouse*>& Mice() { return m_mice; }
    const std::filesystem::path& Temp() const { return m_temp.Path(); }
    CVQ18R406_MP_TOOLDlg* Dialog() { return m_dialog.get(); }
    RecordingWindow* Window() { return m_window.get(); }
    device::sim::SimHidSystem& Sim() { return m_sim; }
    SerialRuleChecker& Checker() { return m_checker; }
    // Slot the mouse is bound to in the window's tables, or -1.
    int SlotOf(const device::sim::SimMouse& mouse) const;
    device::sim::SimMouse* MouseIn(int slot) const;
    device::sim::SimMouse* MouseById(int id) const;
    // Whether a mouse started for a two-stage update restarts after its first erase, as a
    // loader does (on by default). Off, it stays attached through its erase stage until it is
    // plugged in again.
    void SetRestartsAfterErase(const device::sim::SimMouse& mouse, bool restarts);
    std::string Buttons() const;  // Settings, Start All, Exit, Refresh: "1011"
    // Every message box the program showed in any of its runs so far.
    int MessageBoxCount() const;

    void Note(const std::string& step);
    std::vector<std::string> Violations() const;
    std::string Log() const;

private:
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false;
        bool blocked = false;
    };
    // A two-stage start whose second stage may still come, by slot.
    struct Waiting {
        int mouseId = 0;
        bool firstEraseSeen = false;
        bool firstEraseAccepted = false;
        uint64_t attachmentAtFirstErase = 0;
        bool stopped = false;  // the operator stopped the slot after its mouse came back
    };
    struct SlotSnapshot {
        bool present = false;
        int32_t state = -1;
        device::sim::SimMouse* mouse = nullptr;
    };

    void Violation(const std::string& what);
    void OnSetReport(const device::sim::SetReportSeen& report);
    // With m_lock held: the second stage may start now, its mouse gone since its erase.
    bool SecondStageDue(const Waiting& waiting) const;
    // UI thread: matches the erases no operator start allowed with the slots' second stages.
    void ExplainErases();
    void Deliver(const RecordingWindow::Posted& posted);
    bool AllRunningHeld() const;
    std::vector<SlotSnapshot> Snapshot() const;
    void GrantStarts(const std::vector<SlotSnapshot>& before);
    void CheckButtons();
    void Check();
    void CheckSettled();
    void CloseWindow();
    void Watchdog();

    std::string m_label;
    TempDir m_temp;
    FakeSleeper m_sleeper;
    device::sim::SimHidSystem m_sim;
    std::vector<device::sim::SimMouse*> m_mice;
    std::unique_ptr<RecordingWindow> m_window;
    std::unique_ptr<CVQ18R406_MP_TOOLDlg> m_dialog;
    std::optional<std::string> m_brokenConfig;
    bool m_openedBroken = false;
    std::map<int, bool> m_staysAfterErase;  // by mouse id
    int m_messageBoxes = 0;                 // of runs already closed

    mutable std::mutex m_lock;  // everything below; workers report through OnSetReport
    std::map<int, std::shared_ptr<Gate>> m_gates;
    std::map<int, int> m_erasesAllowed;  // by mouse id: what the operator's starts allow
    std::map<int, Waiting> m_waiting;
    std::vector<int> m_unexplainedErases;  // mouse ids, in order
    SerialRuleChecker m_checker;
    bool m_increase = true;
    std::optional<std::string> m_fixedStored;  // auto-increase off: the stored value
    int32_t m_fixedSerials[SlotCount] = {};
    int m_burnsAccepted = 0;  // accepted 'U' in this run of the program
    int m_jobsThisRun = 0;    // erases seen in this run
    std::vector<std::string> m_violations;
    std::vector<std::string> m_log;
    std::map<int, std::pair<int, uint64_t>> m_bound;  // slot -> (mouse id, attachment)

    std::atomic<bool> m_stopWatchdog{false};
    std::atomic<int64_t> m_stepStarted{0};
    std::thread m_watchdog;
};

/*
 * Drives the burning program's main dialog through a RecordingWindow over a simulated line of
 * mice, playing the operator (open, start, double-click, settings, exit, kill, plug and pull) and
 * checking what the station promises after each step. Each step runs on the test thread and ends
 * in Pump, which delivers posted messages until the workers are quiet or parked in a Hold gate,
 * then calls Check. Drain lets every gate go and adds CheckSettled. Set reports reach OnSetReport,
 * which keeps erase allowances, Waiting entries, serial checks and counters under m_lock, while
 * slot globals are read under burnLock. Failures collect in m_violations, and Watchdog aborts when
 * a step outlasts StepLimit.
 */
#include "support/LineHarness.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "burn/SlotState.h"
#include "device/sim/LoaderModel.h"
#include "firmware/CSettingDialog.h"
#include "firmware/ConfigFile.h"
#include "firmware/InternalFirmware.h"
#include "platform/dialog/WindowMessages.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/text/Text.h"
#include "res/DialogTemplates.h"

using namespace dialog;
using device::sim::LoaderModel;
using device::sim::SimInterface;
using device::sim::SimMouse;

namespace {

using Clock = std::chrono::steady_clock;

// A step that has not finished after this long is a deadlock, whatever the build.
constexpr auto StepLimit = std::chrono::seconds(60);
// How long a running slot whose worker is not held may take to end before the station is
// taken as quiet anyway (its job then ends while the next step runs, which is allowed).
constexpr auto RunningGrace = std::chrono::seconds(5);

// Raw steady-clock ticks, so a step's start fits the atomic m_stepStarted; Watchdog turns a
// difference back into a Clock::duration, and 0 means no step has been timed yet.
int64_t Now() {
    return Clock::now().time_since_epoch().count();
}

// Built and hashed once per process on first use; a green tile is right only when its mouse's
// image has this CRC32.
uint32_t ExpectedImageChecksum() {
    static const uint32_t checksum = [] {
        const auto image = BuildFirmwareImage();
        return LoaderModel::Crc32(std::span<const uint8_t>(image->data(), image->size()));
    }();
    return checksum;
}

// Upper-case hex with a prefix, so 4660 gives "0x1234"; the widest value, "0xFFFFFFFF", needs 11
// of the 16 bytes.
std::string Hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

// Points the program's config.ini into m_temp and sends every set report the simulated mice
// receive to OnSetReport. The watchdog thread is started last.
LineHarness::LineHarness(std::string label) : m_label(std::move(label)) {
    setenv("LC_ALL", "C", 1);
    SetConfigFilePathOverride(m_temp / "config.ini");
    m_sim.WatchSetReports(
        [this](const device::sim::SetReportSeen& report) { OnSetReport(report); });
    m_watchdog = std::thread([this] { Watchdog(); });
}

// Held mice are let go first, so no worker stays parked in a gate while the dialog is destroyed.
// The dialog goes before the window it is attached to, and the report hook is removed before the
// members OnSetReport uses are destroyed.
LineHarness::~LineHarness() {
    ReleaseAll();
    m_dialog.reset();
    m_window.reset();
    m_sim.WatchSetReports(nullptr);
    m_stopWatchdog.store(true);
    m_watchdog.join();
    SetConfigFilePathOverride({});
}

void LineHarness::Watchdog() {
    while (!m_stopWatchdog.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int64_t started = m_stepStarted.load();
        // Checked every 100 ms, so the abort comes up to 0.1 s after StepLimit has passed since
        // the last Note or Pump.
        if (started == 0 || Clock::duration(Now() - started) < StepLimit) continue;
        // The test cannot fail normally from here: a hung step holds the test's own thread.
        std::string log;
        // Only tried: the hung step may itself hold m_lock, and waiting for it would hang the
        // watchdog too. The step list is then left out of the report.
        if (std::unique_lock lock(m_lock, std::try_to_lock); lock.owns_lock()) {
            for (const std::string& step : m_log) log += "  " + step + "\n";
        }
        fprintf(stderr, "%s: a step did not finish within %lld s (deadlock?). Steps:\n%s",
                m_label.c_str(), static_cast<long long>(StepLimit.count()), log.c_str());
        fflush(stderr);
        abort();
    }
}

// ---- config.ini ---------------------------------------------------------------------------

void LineHarness::WriteConfig(const std::string& contents) {
    // Binary mode keeps the bytes exactly as given, line ends included; an existing file is
    // truncated first.
    std::ofstream(m_temp / "config.ini", std::ios::binary) << contents;
}

// Reads the whole file as bytes; a missing file yields an empty string.
std::string LineHarness::ReadConfig() const {
    std::ifstream in(m_temp / "config.ini", std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Returns nullopt while config.ini is a directory, so an unreadable file compares apart from any
// stored text. "<absent>" is passed as the default for the key.
std::optional<std::string> LineHarness::StoredSerial() const {
    if (ConfigBroken()) return std::nullopt;
    return text::ToUtf8(profile::GetPrivateProfileString(u"Device", u"Serial number", u"<absent>",
                                                         64, m_temp / "config.ini"));
}

// Replaces config.ini with a directory of the same name, so the program can neither read nor save
// it. The old contents, or an empty string when there was no file, wait in m_brokenConfig. This
// happens only while the program is closed and the file is not already broken.
void LineHarness::BreakConfig() {
    if (IsOpen() || ConfigBroken()) return;
    const std::filesystem::path path = m_temp / "config.ini";
    m_brokenConfig = std::filesystem::exists(path) ? ReadConfig() : std::string();
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
}

void LineHarness::MendConfig() {
    if (IsOpen() || !ConfigBroken()) return;
    const std::filesystem::path path = m_temp / "config.ini";
    std::filesystem::remove_all(path);
    // An empty saved copy leaves no file at all, as it was before BreakConfig.
    if (!m_brokenConfig->empty()) WriteConfig(*m_brokenConfig);
    m_brokenConfig.reset();
    // Numbers taken while the file was broken are not in it: the program said so then.
    std::lock_guard lock(m_lock);
    m_checker.Forget();
}

// ---- the program --------------------------------------------------------------------------

void LineHarness::Open() {
    if (IsOpen()) return;
    Note("open");
    InitSlotState();  // a new process
    m_window = std::make_unique<RecordingWindow>(MainDialogTemplate);
    m_dialog = std::make_unique<CVQ18R406_MP_TOOLDlg>(m_sim);
    // Kept per run: CloseWindow demands a message box from any run that started with a broken file
    // and then did a job.
    m_openedBroken = ConfigBroken();
    {
        std::lock_guard lock(m_lock);
        // Taken as on until WM_INITDIALOG has let the dialog load its setting, so a report
        // arriving before then is checked as increasing.
        m_increase = true;
        m_fixedStored.reset();
        m_burnsAccepted = 0;
        m_jobsThisRun = 0;
        m_bound.clear();
        // The program cannot know which numbers it gave before: it says so at start-up.
        if (m_openedBroken) m_checker.Forget();
    }
    m_dialog->OnAttach(m_window.get());
    m_dialog->WindowProc(WM_INITDIALOG, 0, 0);
    {
        std::lock_guard lock(m_lock);
        m_increase = m_dialog->m_serialIncrease != 0;
    }
    // Delivers whatever initialisation posted and runs the first Check, which also records which
    // mouse each slot holds.
    Pump();
}

void LineHarness::CloseWindow() {
    // Erases reported during the run are matched against m_waiting here, before it is cleared
    // below.
    ExplainErases();
    const size_t boxes = m_window->MessageBoxes().size();
    int jobs;
    {
        std::lock_guard lock(m_lock);
        jobs = m_jobsThisRun;
    }
    // jobs counts every erase seen since Open, accepted or not, so a single one without any
    // message box fails the run.
    if (m_openedBroken && jobs > 0 && boxes == 0) {
        Violation(
            "config.ini could be neither read nor saved, numbers will be given again, "
            "and the window never said so");
    }
    // Carried past the window's destruction, so MessageBoxCount keeps counting across runs.
    m_messageBoxes += static_cast<int>(boxes);
    m_dialog.reset();
    m_window.reset();
    std::lock_guard lock(m_lock);
    m_bound.clear();
    m_erasesAllowed.clear();
    m_waiting.clear();  // a new process resumes nothing
}

bool LineHarness::Exit() {
    // Returns false without doing anything when the program is closed or Exit is disabled. A true
    // result means the window ended and the program is closed.
    if (!IsOpen() || !m_window->IsItemEnabled(IDC_EXIT)) return false;
    Note("exit");
    for (int i = 0; i < SlotCount; ++i) {
        std::lock_guard lock(burnLock);
        // A slot running at the moment Exit is clicked is recorded as a violation, but the click
        // still goes through.
        if (slotRunState[i].load() == Running)
            Violation("the window closed while slot " + std::to_string(i + 1) + " was burning");
    }
    m_dialog->WindowProc(WM_COMMAND, MakeCommandParam(IDC_EXIT, BN_CLICKED), 0);
    // A window whose endResult is unset stays open, as if the exit had been refused.
    if (!m_window->endResult) return false;
    ReleaseAll();  // a stopped worker still held must be able to wind down
    m_dialog->WindowProc(WM_DESTROY, 0, 0);
    std::optional<std::string> fixedStored;
    bool increase;
    {
        std::lock_guard lock(m_lock);
        increase = m_increase;
        fixedStored = m_fixedStored;
    }
    // Skipped while the file is broken, since nothing can be read from it then. Otherwise the file
    // must still hold what it held when auto-increase was turned off.
    if (!increase && !ConfigBroken() && StoredSerial() != fixedStored) {
        Violation("with auto-increase off closing moved the stored Serial number from " +
                  fixedStored.value_or("?") + " to " + StoredSerial().value_or("?"));
    }
    CloseWindow();
    return true;
}

void LineHarness::Kill() {
    if (!IsOpen()) return;
    Note("kill");
    // What the file holds now is all the next start will know.
    const std::optional<std::string> saved =
        ConfigBroken() ? std::nullopt : std::optional<std::string>(ReadConfig());
    // Nothing more reaches a mouse: each is unplugged before any held worker moves on, and
    // plugged back once the program is gone.
    std::vector<SimMouse*> onLine;
    // Mice that are already unplugged are left alone, and they are not plugged back at the end.
    for (SimMouse* mouse : m_mice) {
        if (mouse->GetPresence() == SimMouse::Presence::Unplugged) continue;
        onLine.push_back(mouse);
        m_sim.PullOut(*mouse);
    }
    ReleaseAll();
    // No WM_DESTROY: the workers are ended and joined, and whatever they save is undone.
    CloseWindow();
    // Whatever the ending workers saved is overwritten with the snapshot, as if the process had
    // died before saving. With a broken file there is nothing to restore.
    if (saved) WriteConfig(*saved);
    for (SimMouse* mouse : onLine) m_sim.PlugIn(*mouse);
}

// ---- the operator -------------------------------------------------------------------------

std::vector<LineHarness::SlotSnapshot> LineHarness::Snapshot() const {
    // present and state are read together under burnLock; the mouse is found through the dialog's
    // data path after the lock is released.
    std::vector<SlotSnapshot> slots(SlotCount);
    for (int i = 0; i < SlotCount; ++i) {
        {
            std::lock_guard lock(burnLock);
            slots[i].present = slotPresent[i] != 0;
            slots[i].state = slotRunState[i].load();
        }
        slots[i].mouse = MouseIn(i);
    }
    return slots;
}

// Must run before the click: a started worker may erase its mouse while WindowProc is still
// handling the click, and an erase without an allowance goes to ExplainErases.
void LineHarness::GrantStarts(const std::vector<SlotSnapshot>& before) {
    const bool twoStage = m_dialog->m_checkIsp != 0;
    for (int i = 0; i < SlotCount; ++i) {
        SimMouse* mouse = before[i].mouse;
        // Only a slot that was present and Ready, with a known mouse, before the click can start.
        if (!before[i].present || before[i].state != Ready || mouse == nullptr) continue;
        // A loader restarts after the erase of the first stage.
        if (twoStage && !m_staysAfterErase[mouse->Id()]) mouse->LeaveAfterErase();
        std::lock_guard lock(m_lock);
        // One allowance per start; starts repeated on the same mouse add up.
        ++m_erasesAllowed[mouse->Id()];
        if (twoStage) {
            // Two-stage mode tracks the slot until its first erase and the mouse's return, so the
            // second stage's erase can be matched. In one-stage mode any older entry for the slot
            // is dropped.
            m_waiting[i] = Waiting{mouse->Id()};
        } else {
            m_waiting.erase(i);
        }
    }
}

void LineHarness::StartAll() {
    if (!IsOpen() || !m_window->IsItemEnabled(IDC_START_ALL)) return;
    Note("start all");
    GrantStarts(Snapshot());
    m_dialog->WindowProc(WM_COMMAND, MakeCommandParam(IDC_START_ALL, BN_CLICKED), 0);
    CheckButtons();
}

void LineHarness::Enter() {
    if (!IsOpen()) return;
    Note("enter");
    GrantStarts(Snapshot());
    m_dialog->WindowProc(WM_COMMAND, MakeCommandParam(IDOK, BN_CLICKED), 0);
    CheckButtons();
}

void LineHarness::DoubleClick(int slot) {
    if (!IsOpen()) return;
    Note("double-click tile " + std::to_string(slot + 1));
    std::vector<SlotSnapshot> before = Snapshot();
    // The other entries are left default, so GrantStarts can grant only the clicked slot.
    std::vector<SlotSnapshot> only(SlotCount);
    only[slot] = before[slot];
    GrantStarts(only);
    const Rect r = m_dialog->m_tileRect[slot];
    // Clicks the tile's centre: a rect from (10, 20) to (110, 80) gives (60, 50).
    m_dialog->WindowProc(WM_LBUTTONDBLCLK, 0,
                         MakePointParam((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    SimMouse* mouse = before[slot].mouse;
    if (before[slot].present && before[slot].state == Running && mouse != nullptr) {
        // A stop: this start writes nothing more, and its second stage never comes, unless
        // the mouse is already back from its first stage (the second may then be under way).
        std::lock_guard lock(m_lock);
        // Set to 0 rather than decremented: this start is owed no more erases of this mouse.
        m_erasesAllowed[mouse->Id()] = 0;
        auto waiting = m_waiting.find(slot);
        if (waiting != m_waiting.end()) {
            if (!SecondStageDue(waiting->second)) {
                m_waiting.erase(waiting);
            } else {
                // The second stage may be under way or about to be: it may still erase the
                // mouse, but nobody can expect it to finish.
                waiting->second.stopped = true;
            }
        }
    }
    CheckButtons();
}

void LineHarness::Refresh() {
    if (!IsOpen() || !m_window->IsItemEnabled(IDC_REFRESH)) return;
    Note("refresh");
    m_dialog->WindowProc(WM_COMMAND, MakeCommandParam(IDC_REFRESH, BN_CLICKED), 0);
    CheckButtons();
}

void LineHarness::Language(int which) {
    if (!IsOpen()) return;
    static constexpr int ids[] = {IDC_ENGLISH, IDC_SIMPLIFIED, IDC_TRADITIONAL};
    Note("language " + std::to_string(which));
    // Wraps around the three languages, so 4 picks IDC_SIMPLIFIED.
    m_dialog->WindowProc(WM_COMMAND, MakeCommandParam(ids[which % 3], BN_CLICKED), 0);
    CheckButtons();
}

void LineHarness::Settings(bool toggleIncrease, bool toggleCheckIsp) {
    if (!IsOpen()) return;
    // Settings are changed on an idle line: a stopped worker still winding down would
    // otherwise advance numbers it took before the change.
    ReleaseAll();
    Pump();
    // With Settings disabled, as CheckButtons requires while a slot runs, the step does nothing.
    if (!m_window->IsItemEnabled(IDC_SETTINGS)) return;
    Note(std::string("settings ok") + (toggleIncrease ? ", auto-increase toggled" : "") +
         (toggleCheckIsp ? ", two-stage toggled" : ""));
    // Runs while the settings dialog is open: it flips the chosen boxes and presses OK. The ISP
    // box also gets its BN_CLICKED, as a click on it would send. Because it captures by reference,
    // the script is cleared as soon as the click returns.
    m_window->childScript = [&](RecordingWindow& child, IDialogHandler& handler) {
        if (toggleIncrease) {
            child.CheckItem(CSettingDialog::IDC_SERIAL_INCREASE,
                            !child.IsItemChecked(CSettingDialog::IDC_SERIAL_INCREASE));
        }
        if (toggleCheckIsp) {
            child.CheckItem(CSettingDialog::IDC_ISP_CHECK,
                            !child.IsItemChecked(CSettingDialog::IDC_ISP_CHECK));
            handler.WindowProc(WM_COMMAND,
                               MakeCommandParam(CSettingDialog::IDC_ISP_CHECK, BN_CLICKED), 0);
        }
        handler.WindowProc(WM_COMMAND, MakeCommandParam(IDOK, BN_CLICKED), 0);
    };
    m_dialog->WindowProc(WM_COMMAND, MakeCommandParam(IDC_SETTINGS, BN_CLICKED), 0);
    m_window->childScript = nullptr;
    const std::optional<std::string> stored = StoredSerial();
    int32_t serials[SlotCount];
    {
        std::lock_guard burn(burnLock);
        std::copy(std::begin(slotSerial), std::end(slotSerial), std::begin(serials));
    }
    std::lock_guard lock(m_lock);
    const bool wasOn = m_increase;
    m_increase = m_dialog->m_serialIncrease != 0;
    // Turning auto-increase off freezes the stored value and each slot's current number, which
    // every later write and Check must then equal. Turning it on drops the frozen value, and
    // staying off keeps the earlier freeze.
    if (!m_increase && wasOn) {
        m_fixedStored = stored;
        std::copy(std::begin(serials), std::end(serials), std::begin(m_fixedSerials));
    } else if (m_increase) {
        m_fixedStored.reset();
    }
}

// ---- the line -----------------------------------------------------------------------------

void LineHarness::SetRestartsAfterErase(const SimMouse& mouse, bool restarts) {
    // Stored inverted, so a mouse that was never set reads false and restarts after its erase.
    m_staysAfterErase[mouse.Id()] = !restarts;
}

SimMouse& LineHarness::AddMouse(const device::sim::SimMouseSettings& settings, bool plugIn) {
    SimMouse& mouse = m_sim.AddIspMouse(settings, false);
    m_mice.push_back(&mouse);
    if (plugIn) Plug(mouse);
    return mouse;
}

void LineHarness::Plug(SimMouse& mouse) {
    Note("plug mouse " + std::to_string(mouse.Id()));
    m_sim.PlugIn(mouse);
}

void LineHarness::Pull(SimMouse& mouse) {
    Note("pull mouse " + std::to_string(mouse.Id()));
    {
        std::lock_guard lock(m_lock);
        // A pulled mouse is owed nothing by any start, so a later erase of it must be matched as a
        // second stage or it is a violation.
        m_erasesAllowed[mouse.Id()] = 0;
    }
    m_sim.PullOut(mouse);
}

void LineHarness::Swap(SimMouse& out, SimMouse& in) {
    Note("swap mouse " + std::to_string(out.Id()) + " for mouse " + std::to_string(in.Id()) +
         " before the window hears of it");
    {
        std::lock_guard lock(m_lock);
        m_erasesAllowed[out.Id()] = 0;
    }
    m_sim.PullOut(out);
    // Both happen before any Pump, so the window first hears of the change with the new mouse
    // already in place.
    m_sim.PlugIn(in);
}

void LineHarness::Hold(SimMouse& mouse, char letter, int nth, SimInterface where) {
    auto gate = std::make_shared<Gate>();
    {
        std::lock_guard lock(m_lock);
        // At most one gate per mouse; a second Hold before Release is ignored.
        if (m_gates.count(mouse.Id()) != 0) return;
        m_gates[mouse.Id()] = gate;
    }
    Note(std::string("hold mouse ") + std::to_string(mouse.Id()) + " at '" + letter + "' #" +
         std::to_string(nth) + (where == SimInterface::Data ? " (data)" : " (command)"));
    // The callback runs on the thread sending the nth report with that letter on that interface,
    // and parks that thread until Release opens the gate. blocked lets IsHeld tell that the worker
    // is parked.
    mouse.AtReport(
        letter, nth,
        [gate] {
            std::unique_lock lock(gate->lock);
            gate->blocked = true;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->open; });
            gate->blocked = false;
        },
        where);
}

bool LineHarness::IsHeld(const SimMouse& mouse) const {
    std::shared_ptr<Gate> gate;
    {
        std::lock_guard lock(m_lock);
        auto it = m_gates.find(mouse.Id());
        if (it == m_gates.end()) return false;
        gate = it->second;
    }
    std::lock_guard lock(gate->lock);
    // True only while a worker is parked inside the gate, not merely while the gate is armed.
    return gate->blocked;
}

void LineHarness::Release(SimMouse& mouse) {
    std::shared_ptr<Gate> gate;
    {
        std::lock_guard lock(m_lock);
        auto it = m_gates.find(mouse.Id());
        if (it == m_gates.end()) return;
        gate = it->second;
        // Erased first, so a new Hold on the same mouse can arm a fresh gate while this one opens.
        m_gates.erase(it);
    }
    Note("release mouse " + std::to_string(mouse.Id()));
    {
        std::lock_guard lock(gate->lock);
        // open is set under the gate's lock, so the parked worker cannot miss it between its check
        // and its wait.
        gate->open = true;
    }
    gate->changed.notify_all();
}

void LineHarness::ReleaseAll() {
    for (SimMouse* mouse : m_mice) Release(*mouse);
}

// ---- the UI thread ------------------------------------------------------------------------

void LineHarness::Deliver(const RecordingWindow::Posted& posted) {
    m_dialog->WindowProc(posted.message, posted.wParam, posted.lParam);
    CheckButtons();
}

// Also true when no slot runs; a running slot without an identified mouse counts as not held.
bool LineHarness::AllRunningHeld() const {
    for (int i = 0; i < SlotCount; ++i) {
        {
            std::lock_guard lock(burnLock);
            if (slotRunState[i].load() != Running) continue;
        }
        const SimMouse* mouse = MouseIn(i);
        if (mouse == nullptr || !IsHeld(*mouse)) return false;
    }
    return true;
}

void LineHarness::Pump() {
    if (!IsOpen()) return;
    // Restarts the watchdog's clock for this pump.
    m_stepStarted.store(Now());
    auto progress = Clock::now();
    for (;;) {
        while (auto posted = m_window->WaitPosted(std::chrono::milliseconds(0))) {
            Deliver(*posted);
            progress = Clock::now();
        }
        m_sim.WaitForReturns();
        // While a running worker is still free and something was delivered within RunningGrace,
        // poll every 100 µs. Once every running worker is parked, or 5 s pass without a delivery,
        // look for one last message.
        if (!AllRunningHeld() && Clock::now() - progress < RunningGrace) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        // A message within 1 ms restarts the whole loop; silence ends the pump.
        if (auto posted = m_window->WaitPosted(std::chrono::milliseconds(1))) {
            Deliver(*posted);
            progress = Clock::now();
            continue;
        }
        break;
    }
    Check();
}

void LineHarness::Drain() {
    if (!IsOpen()) return;
    Note("drain");
    const auto started = Clock::now();
    for (;;) {
        // Gives up after half of StepLimit, 30 s, so the violation is recorded before the
        // watchdog's 60 s abort.
        if (Clock::now() - started > StepLimit / 2) {
            Violation("a slot kept running long after every held mouse was let go");
            break;
        }
        ReleaseAll();
        Pump();
        bool running = false;
        for (int i = 0; i < SlotCount; ++i) {
            std::lock_guard lock(burnLock);
            running = running || slotRunState[i].load() == Running;
        }
        // Settled only when no slot is Running and no message arrives within 20 ms.
        if (running) continue;
        m_sim.WaitForReturns();
        if (auto posted = m_window->WaitPosted(std::chrono::milliseconds(20))) {
            Deliver(*posted);
            continue;
        }
        break;
    }
    CheckSettled();
}

// ---- what the station promises --------------------------------------------------------------

int LineHarness::SlotOf(const SimMouse& mouse) const {
    // Returns -1 for a mouse in no slot; no Waiting entry is kept under -1.
    for (int i = 0; i < SlotCount; ++i) {
        if (MouseIn(i) == &mouse) return i;
    }
    return -1;
}

SimMouse* LineHarness::MouseById(int id) const {
    for (SimMouse* mouse : m_mice) {
        if (mouse->Id() == id) return mouse;
    }
    return nullptr;
}

SimMouse* LineHarness::MouseIn(int slot) const {
    if (!IsOpen()) return nullptr;
    // The slot's data path tells which mouse it holds. An empty path means an empty slot, and
    // paths are compared ignoring case.
    const std::u16string_view path = PathView(m_dialog->m_slotDataPath[slot]);
    if (path.empty()) return nullptr;
    for (SimMouse* mouse : m_mice) {
        if (mouse->IsAttached() && text::EqualsIgnoreCase(mouse->DataPath(), path)) return mouse;
    }
    return nullptr;
}

// One character per button, in the order Settings, Start All, Exit, Refresh: "0100" means only
// Start All is enabled.
std::string LineHarness::Buttons() const {
    std::string s;
    for (int id : {IDC_SETTINGS, IDC_START_ALL, IDC_EXIT, IDC_REFRESH}) {
        s += m_window->IsItemEnabled(id) ? '1' : '0';
    }
    return s;
}

int LineHarness::MessageBoxCount() const {
    // The boxes of closed windows plus those of the open one.
    return m_messageBoxes + (m_window ? static_cast<int>(m_window->MessageBoxes().size()) : 0);
}

bool LineHarness::SecondStageDue(const Waiting& waiting) const {
    // Due once the first erase was seen and the mouse's attachment differs from the one recorded
    // then, that is, once the mouse has been attached anew.
    return waiting.firstEraseSeen &&
           MouseById(waiting.mouseId)->Attachment() != waiting.attachmentAtFirstErase;
}

void LineHarness::ExplainErases() {
    std::vector<int> erased;
    {
        std::lock_guard lock(m_lock);
        erased.swap(m_unexplainedErases);
    }
    // First the erases of mice still in a slot whose second stage was due, then the others
    // (their mouse has left the slot since) against any stage that was due.
    std::vector<int> unmatched;
    for (int id : erased) {
        // Each erase uses up at most one due entry. A mouse in no slot gives -1, finds nothing
        // here and goes to the second pass.
        const int slot = SlotOf(*MouseById(id));
        std::lock_guard lock(m_lock);
        auto due = m_waiting.find(slot);
        if (due != m_waiting.end() && SecondStageDue(due->second)) {
            m_waiting.erase(due);
        } else {
            unmatched.push_back(id);
        }
    }
    std::lock_guard lock(m_lock);
    for (int id : unmatched) {
        auto due = std::find_if(m_waiting.begin(), m_waiting.end(),
                                [&](const auto& entry) { return SecondStageDue(entry.second); });
        if (due != m_waiting.end()) {
            m_waiting.erase(due);
        } else {
            // Pushed directly because m_lock is held here, and Violation would lock it again.
            m_violations.push_back(m_label + ": mouse " + std::to_string(id) +
                                   " was erased without a start of its slot");
        }
    }
}

void LineHarness::OnSetReport(const device::sim::SetReportSeen& report) {
    const int id = report.mouse->Id();
    std::lock_guard lock(m_lock);
    // Every erase counts as a job of this run. With an allowance left, it also records the first
    // erase of each Waiting entry for this mouse, with the attachment SecondStageDue compares
    // later.
    if (report.letter == 'E') {
        ++m_jobsThisRun;
        int& allowed = m_erasesAllowed[id];
        if (allowed > 0) {
            --allowed;
            for (auto& [slot, waiting] : m_waiting) {
                if (waiting.mouseId != id || waiting.firstEraseSeen) continue;
                waiting.firstEraseSeen = true;
                waiting.firstEraseAccepted = report.accepted;
                waiting.attachmentAtFirstErase = report.mouse->Attachment();
            }
        } else {
            // Perhaps a slot's second stage, which goes to whichever mouse holds the slot
            // once its own mouse has left after the first. Which slot the mouse is in is the
            // UI thread's to say: settled at the next check.
            m_unexplainedErases.push_back(id);
        }
    }
    // Accepted burns are what CheckSettled compares with the success counter.
    if (report.letter == 'U' && report.accepted) ++m_burnsAccepted;
    if (!report.serialWritten) return;
    const uint16_t serial = *report.serialWritten;
    // With auto-increase on, the checker judges each number. Otherwise the number must equal the
    // low 16 bits of one slot's frozen number, so a frozen 0x10012 matches a written 0x0012.
    if (m_increase) {
        if (std::string wrong = m_checker.Observe(id, serial); !wrong.empty()) {
            m_violations.push_back(m_label + ": " + wrong);
        }
        return;
    }
    bool fixed = false;
    for (int32_t held : m_fixedSerials) fixed = fixed || static_cast<uint16_t>(held) == serial;
    if (!fixed) {
        m_violations.push_back(m_label + ": with auto-increase off mouse " + std::to_string(id) +
                               " received " + Hex(serial) + ", none of the slots' fixed numbers");
    }
}

void LineHarness::CheckButtons() {
    if (!IsOpen()) return;
    int running = -1;
    bool anyReady = false;
    {
        std::lock_guard lock(burnLock);
        for (int i = 0; i < SlotCount; ++i) {
            // Only the first running slot is named in the message.
            if (slotRunState[i].load() == Running && running < 0) running = i;
            anyReady = anyReady || slotRunState[i].load() == Ready;
        }
    }
    const std::string buttons = Buttons();
    // Any running slot requires all four buttons to be disabled.
    if (running >= 0 && buttons != "0000") {
        Violation("buttons " + buttons + " (Settings, Start All, Exit, Refresh) while slot " +
                  std::to_string(running + 1) + " runs");
    }
    // With nothing running and nothing ready, Start All (character 1 of Buttons()) must be off.
    if (running < 0 && !anyReady && buttons[1] == '1') {
        Violation("Start All enabled with no slot ready");
    }
}

void LineHarness::Check() {
    if (!IsOpen()) return;
    // Erases are explained first, against the slots as they are now.
    ExplainErases();
    CheckButtons();

    // A bound mouse that never left keeps its slot.
    std::map<int, std::pair<int, uint64_t>> bound;
    for (int i = 0; i < SlotCount; ++i) {
        if (SimMouse* mouse = MouseIn(i)) bound[i] = {mouse->Id(), mouse->Attachment()};
    }
    std::map<int, std::pair<int, uint64_t>> before;
    {
        std::lock_guard lock(m_lock);
        before = m_bound;
        m_bound = bound;
    }
    for (const auto& [slot, was] : before) {
        const SimMouse& mouse = *MouseById(was.first);
        // A mouse that was unplugged since (detached, or attached anew) may lose its slot. Only
        // one that stayed attached must keep it.
        if (!mouse.IsAttached() || mouse.Attachment() != was.second) continue;
        auto now = bound.find(slot);
        if (now == bound.end() || now->second != was) {
            Violation("mouse " + std::to_string(was.first) + ", bound to slot " +
                      std::to_string(slot + 1) + " and never unplugged, lost its slot");
        }
    }

    // A green tile speaks for the mouse in its slot.
    for (int i = 0; i < SlotCount; ++i) {
        const CMouseStatic::Fields tile = m_dialog->m_tiles[i].Snapshot();
        if (tile.m_nState != TILE_GREEN) continue;
        const SimMouse* mouse = MouseIn(i);
        if (mouse == nullptr) continue;
        const std::string shown = text::ToUtf8(tile.m_strLine2);
        const auto info = mouse->InfoBlock();
        // The serial is bytes 6 and 7 of the info block, high byte first: 0x12 and 0x34 give
        // 0x1234, which a tile reading "SN:1234H" matches. Only the tile's low 16 bits are
        // compared.
        const uint32_t serial = static_cast<uint32_t>(info[6] << 8 | info[7]);
        unsigned long onTile = 0;
        const bool parsed = sscanf(shown.c_str(), "SN:%lxH", &onTile) == 1;
        // A green tile also needs the mouse's first FirmwareImageSize bytes to hash to the built
        // image.
        if (mouse->ImageChecksum(FirmwareImageSize) != ExpectedImageChecksum() || !parsed ||
            (onTile & 0xFFFF) != serial) {
            Violation("slot " + std::to_string(i + 1) + " is green (" + shown + ") but mouse " +
                      std::to_string(mouse->Id()) + " holds " +
                      (mouse->ImageChecksum(FirmwareImageSize) == ExpectedImageChecksum()
                           ? "the image"
                           : "no good image") +
                      " and serial " + Hex(serial));
        }
    }

    // Auto-increase off: the numbers and the stored value stay.
    std::optional<std::string> fixedStored;
    bool increase;
    int32_t fixedSerials[SlotCount];
    {
        std::lock_guard lock(m_lock);
        increase = m_increase;
        fixedStored = m_fixedStored;
        std::copy(std::begin(m_fixedSerials), std::end(m_fixedSerials), std::begin(fixedSerials));
    }
    if (!increase) {
        if (StoredSerial() != fixedStored) {
            Violation("with auto-increase off the stored Serial number moved from " +
                      fixedStored.value_or("?") + " to " + StoredSerial().value_or("?"));
        }
        std::lock_guard lock(burnLock);
        for (int i = 0; i < SlotCount; ++i) {
            if (slotSerial[i] != fixedSerials[i]) {
                Violation("with auto-increase off slot " + std::to_string(i + 1) + " moved from " +
                          Hex(static_cast<uint32_t>(fixedSerials[i])) + " to " +
                          Hex(static_cast<uint32_t>(slotSerial[i])));
                // Only the first slot whose number moved is reported.
                break;
            }
        }
    }
}

void LineHarness::CheckSettled() {
    int32_t successes = 0, failures = 0;
    int accepted = 0;
    // A stopped slot's worker may still be counting a burn that beat its stop: give the
    // counters and their labels a moment to agree before calling them wrong.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    // Polls for up to 3 s, delivering posted messages in 5 ms waits, until the counter, the
    // accepted burns and the label agree.
    for (;;) {
        {
            std::lock_guard lock(burnLock);
            successes = successCount;
            failures = failCount;
        }
        {
            std::lock_guard lock(m_lock);
            accepted = m_burnsAccepted;
        }
        const bool agree = successes == accepted && m_window->GetItemText(IDC_SUCCESS_COUNT) ==
                                                        text::FromUtf8(std::to_string(successes));
        if (agree || Clock::now() > deadline) break;
        if (auto posted = m_window->WaitPosted(std::chrono::milliseconds(5))) Deliver(*posted);
    }
    if (successes != accepted) {
        Violation("success counter " + std::to_string(successes) + ", but " +
                  std::to_string(accepted) + " mice accepted their burn");
    }
    if (m_window->GetItemText(IDC_SUCCESS_COUNT) != text::FromUtf8(std::to_string(successes))) {
        Violation("the success label shows " +
                  text::ToUtf8(m_window->GetItemText(IDC_SUCCESS_COUNT)) + ", the counter is " +
                  std::to_string(successes));
    }
    int green = 0, red = 0;
    for (int i = 0; i < SlotCount; ++i) {
        const int32_t state = m_dialog->m_tiles[i].Snapshot().m_nState;
        green += state == TILE_GREEN;
        red += state == TILE_RED;
    }
    // Tiles may show fewer results than the counters, never more.
    if (green > successes || red > failures) {
        Violation(std::to_string(green) + " green and " + std::to_string(red) +
                  " red tiles, counters " + std::to_string(successes) + " and " +
                  std::to_string(failures));
    }

    // An erase stage whose mouse came back to its slot is continued.
    std::map<int, Waiting> waiting;
    {
        std::lock_guard lock(m_lock);
        waiting = m_waiting;
    }
    for (const auto& [slot, stage] : waiting) {
        // An entry still in m_waiting here never had its second stage's erase matched.
        if (!stage.firstEraseSeen || !stage.firstEraseAccepted || stage.stopped) continue;
        const SimMouse* mouse = MouseById(stage.mouseId);
        if (!mouse->IsAttached() || mouse->Attachment() == stage.attachmentAtFirstErase) continue;
        // Only a mouse back in the very slot where it was erased is owed the second stage.
        if (MouseIn(slot) != mouse) continue;
        Violation("mouse " + std::to_string(stage.mouseId) + " came back to slot " +
                  std::to_string(slot + 1) + " after its erase stage and was never burned");
    }
}

// ---- reporting ------------------------------------------------------------------------------

void LineHarness::Violation(const std::string& what) {
    // Takes m_lock, so it must not be called while m_lock is held.
    std::lock_guard lock(m_lock);
    m_violations.push_back(m_label + ": " + what);
}

void LineHarness::Note(const std::string& step) {
    // Each noted step restarts the watchdog's clock before the log lock is taken.
    m_stepStarted.store(Now());
    std::lock_guard lock(m_lock);
    m_log.push_back(step);
}

std::vector<std::string> LineHarness::Violations() const {
    std::lock_guard lock(m_lock);
    return m_violations;
}

std::string LineHarness::Log() const {
    std::lock_guard lock(m_lock);
    std::string log;
    for (size_t i = 0; i < m_log.size(); ++i)
        log += "  " + std::to_string(i + 1) + ". " + m_log[i] + "\n";
    return log;
}

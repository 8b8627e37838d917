// A careless operator on a messy line, in virtual time: random sequences of plugs, pulls,
// swaps, faults, starts, stops, restarts, kills and settings, with the station's promises
// checked after every step (see LineHarness), and the sequences that once broke them, fixed.
//
// MPTOOL_RANDOM_RUNS=N plays N sequences (seeds 1..N), MPTOOL_RANDOM_STEPS=M makes each M
// steps long, MPTOOL_RANDOM_SEED=S plays only seed S. A failure prints its seed and the line
// that plays it again.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/CVQ18R406_MP_TOOLDlg.h"
#include "burn/SlotState.h"
#include "firmware/ConfigFile.h"
#include "support/LineHarness.h"
#include "support/SerialRuleChecker.h"

using device::sim::FaultRepeat;
using device::sim::SimInterface;
using device::sim::SimMouse;
using device::sim::SimMouseSettings;

namespace {

// Returns the fallback when the variable is unset or empty; any other text goes through atoi, so
// text that is not a number reads as 0. With MPTOOL_RANDOM_SEED unset this gives 0, which the
// random test takes as "play the usual run of seeds".
int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// Lists each violation on its own line and then the harness's step log, so a failure shows both
// what broke and the sequence of steps that led there.
std::string Report(const LineHarness& line) {
    std::string text;
    for (const std::string& violation : line.Violations()) text += violation + "\n";
    return text + "steps:\n" + line.Log();
}

// Runs body as it is when not root; as root, in a child that has become "nobody" (an
// operator's account), its failures reported by the child and its status checked here.
void RunUnprivileged(const std::function<void()>& body) {
    // When not root, the body runs in this process and its gtest failures land on the current test
    // directly.
    if (::geteuid() != 0) {
        body();
        return;
    }
    // Flushes stdio buffers before fork so output still pending is not written twice, once by the
    // parent and once by the child.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Supplementary groups and the group id are dropped before the user id, because after
        // setuid the process can no longer change its groups. Exit status 3 is kept apart from a
        // failing body (status 1) so the parent can tell the two apart.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        body();
        // _exit skips the child's atexit handlers and static destructors, so the child's messages
        // are flushed by hand first.
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // Blocks until the child ends. Death by signal fails here; status 3 means the drop to the
    // unprivileged account failed; any other non-zero status means the body failed.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 3) << "could not become nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the case failed as nobody (its messages above)";
}

// ---- the random operator ----------------------------------------------------------------

class RandomLine {
public:
    // Every random choice comes from m_rng, so the same seed draws the same numbers. Adding,
    // removing or reordering a Pick call anywhere changes every later step for a given seed, so a
    // printed seed then no longer plays the sequence it reported.
    RandomLine(uint64_t seed, LineHarness& line) : m_rng(seed), m_line(line) {}

    void SetUp() {
        // Each base is chosen with chance 1 in 5. Base 0 becomes a random 1..60000. Any base above
        // 1 then gets a small offset: up to 14 for 0xFFF0 (so at most 0xFFFE) and up to 5
        // otherwise (for example 0x1230 becomes 0x1230..0x1235). A base of 1 stays exactly 1.
        static const int bases[] = {1, 0, 0xFFF0, 0x1230, 0xAA50};
        int base = bases[Pick(5)];
        if (base == 0) base = 1 + Pick(60000);
        if (base > 1) base += Pick(base == 0xFFF0 ? 15 : 6);
        // One config in four sets CheckIsp=1, which the log calls two-stage.
        const bool twoStage = Pick(4) == 0;
        m_line.WriteConfig("[Firmware]\nCheckIsp=" + std::to_string(twoStage ? 1 : 0) +
                           "\n[Device]\nSerial number=" + std::to_string(base) + "\n");
        m_line.Note("config: base " + std::to_string(base) + (twoStage ? ", two-stage" : ""));
        // Zero to four mice are plugged in before the window first opens.
        for (int i = Pick(5); i > 0; --i) AddMouse();
        m_line.Open();
    }

    void Step() {
        // While the window is closed, a step only reopens it. One time in eight it first toggles
        // the config between broken and mended, and it returns without pumping.
        if (!m_line.IsOpen()) {
            if (Pick(8) == 0) m_line.ConfigBroken() ? m_line.MendConfig() : m_line.BreakConfig();
            m_line.Open();
            return;
        }
        // The weights line up with the case labels by position, not by their order in the switch;
        // they sum to 116, so case 0 comes up 12 times in 116. A new case needs its weight
        // appended at the matching index.
        switch (Weighted({12, 8, 7, 5, 9, 4, 12, 3, 3, 2, 8, 10, 8, 4, 3, 4, 6, 2, 4, 2})) {
            case 0:
                // Keeps the ordinary plug-in step from growing the line past 20 attached mice;
                // case 17 crowds it on purpose.
                if (Attached().size() < 20) AddMouse();
                break;
            case 1:
                // Unplugged() keeps every presence other than Attached, and OnLine() every
                // presence other than Unplugged, so a mouse in any third presence appears in both
                // lists.
                if (SimMouse* m = Any(Unplugged())) m_line.Plug(*m);
                break;
            case 2:
                if (SimMouse* m = Any(OnLine())) m_line.Pull(*m);
                break;
            case 3:
                if (SimMouse* m = Any(Attached())) {
                    SimMouse* other = Pick(2) == 0 ? Any(Unplugged()) : nullptr;
                    // With no unplugged partner drawn, the same mouse is passed as both sides of
                    // the swap.
                    m_line.Swap(*m, other != nullptr ? *other : *m);
                }
                break;
            case 4:
                m_line.StartAll();
                break;
            case 5:
                m_line.Enter();
                break;
            case 6:
                // Half the time any slot, otherwise BusySlot, which prefers a running tile.
                m_line.DoubleClick(Pick(2) == 0 ? Pick(SlotCount) : BusySlot());
                break;
            case 7:
                m_line.Refresh();
                break;
            case 8:
                m_line.Exit();
                break;
            case 9:
                m_line.Language(Pick(3));
                break;
            case 10:
                if (SimMouse* m = Any(Attached())) Fault(*m);
                break;
            case 11:
                if (SimMouse* m = Any(Attached())) Hold(*m);
                break;
            case 12:
                if (Pick(3) == 0) {
                    m_line.ReleaseAll();
                } else if (SimMouse* m = Any(Attached())) {
                    m_line.Release(*m);
                }
                break;
            case 13:
                m_line.Kill();
                // The operator clears what looked finished off the line before starting again.
                for (SimMouse* m : Attached()) {
                    if (Pick(2) == 0) m_line.Pull(*m);
                }
                break;
            case 14: {
                // Variant 3 sets only the first flag and variant 4 only the second; variants 0..2
                // pass both false, so three settings steps in five change neither.
                const int variant = Pick(5);
                m_line.Settings(variant == 3, variant == 4);
                break;
            }
            case 15:
                m_line.Drain();
                break;
            case 16:
                Hurry();
                break;
            case 18:  // a busy tile stopped, and the next mouse plugged in straight away
                m_line.DoubleClick(BusySlot());
                if (SimMouse* m = Any(Unplugged()); m != nullptr && Pick(2) == 0) {
                    m_line.Plug(*m);
                } else if (Attached().size() < 20) {
                    AddMouse();
                }
                break;
            case 19:  // killed the moment a number reached a mouse, which is then taken away
                // Only a mouse that has a slot qualifies. It is held just after the
                // command-interface write that the fixed kill test below marks as "the number is
                // in the mouse", so the kill falls right after the number reached it.
                if (SimMouse* m = Any(Attached()); m != nullptr && m_line.SlotOf(*m) >= 0) {
                    m_line.Hold(*m, 'w', 2, SimInterface::Command);
                    m_line.DoubleClick(m_line.SlotOf(*m));
                    m_line.Pump();
                    m_line.Kill();
                    m_line.Pull(*m);
                }
                break;
            case 17:  // a crowded line: more mice than slots
                while (Attached().size() < static_cast<size_t>(17 + Pick(4))) AddMouse();
                break;
        }
        // Pumping after every action lets the window handle what that action caused before the
        // next one is drawn.
        m_line.Pump();
    }

    // Reopens if needed and lets all work finish. Exit is tried first and Kill is used only when
    // Exit returns false, which the stale-message test shows happens while a burn is still going.
    void Finish() {
        if (!m_line.IsOpen()) m_line.Open();
        m_line.Drain();
        if (!m_line.Exit()) m_line.Kill();
    }

private:
    // Returns 0..n-1; n must be positive. The modulo draw is what keeps a seed replayable.
    int Pick(int n) { return static_cast<int>(m_rng() % static_cast<uint64_t>(n)); }

    // Walks the weights, subtracting each one until the roll falls inside. For example, with {12,
    // 8, ...} a roll of 15 is not below 12, leaves 3, and 3 < 8 returns index 1. The final return
    // is reached only if the weights are not positive.
    int Weighted(std::initializer_list<int> weights) {
        int total = 0;
        for (int w : weights) total += w;
        int roll = Pick(total);
        int index = 0;
        for (int w : weights) {
            if (roll < w) return index;
            roll -= w;
            ++index;
        }
        return 0;
    }

    // Returns null for an empty list; every caller tests the pointer before use.
    SimMouse* Any(const std::vector<SimMouse*>& mice) {
        return mice.empty() ? nullptr : mice[Pick(static_cast<int>(mice.size()))];
    }

    // Takes a plain function pointer; the captureless lambdas below convert to it.
    std::vector<SimMouse*> Where(bool (*keep)(SimMouse::Presence)) {
        std::vector<SimMouse*> found;
        for (SimMouse* mouse : m_line.Mice()) {
            if (keep(mouse->GetPresence())) found.push_back(mouse);
        }
        return found;
    }
    std::vector<SimMouse*> Attached() {
        return Where([](SimMouse::Presence p) { return p == SimMouse::Presence::Attached; });
    }
    std::vector<SimMouse*> OnLine() {
        return Where([](SimMouse::Presence p) { return p != SimMouse::Presence::Unplugged; });
    }
    std::vector<SimMouse*> Unplugged() {
        return Where([](SimMouse::Presence p) { return p != SimMouse::Presence::Attached; });
    }

    void AddMouse() {
        SimMouseSettings settings;
        // 1 in 10 mice are limited, with 0..8 burns already used.
        settings.returnDelayMs = Pick(2) == 0 ? 0 : -1;  // back at once, or when plugged
        if (Pick(10) == 0) {
            settings.limited = true;
            settings.burnsDone = Pick(9);
        }
        // The mouse is added unplugged so its restart behaviour can be set before the line first
        // sees it, and only then plugged.
        SimMouse& mouse = m_line.AddMouse(settings, false);
        // Some loaders stay through their erase stage until they are plugged in again.
        if (Pick(4) == 0) m_line.SetRestartsAfterErase(mouse, false);
        m_line.Plug(mouse);
    }

    // A running tile if there is one: the operator's eye goes to the busy slot.
    int BusySlot() {
        // burnLock is taken for each slot's read of slotRunState. With no running slot, the choice
        // falls back to a random slot.
        std::vector<int> busy;
        for (int i = 0; i < SlotCount; ++i) {
            std::lock_guard lock(burnLock);
            if (slotRunState[i].load() == Running) busy.push_back(i);
        }
        return busy.empty() ? Pick(SlotCount) : busy[Pick(static_cast<int>(busy.size()))];
    }

    // The operator acts before the window has caught up: a held mouse is let go and, while
    // the messages its end posts wait, a tile is double-clicked or Start All pressed.
    void Hurry() {
        // Does nothing unless some attached mouse is held. Another attached mouse, possibly the
        // same one, is held before the release, so a burn can pause again while the window still
        // lags.
        std::vector<SimMouse*> held;
        for (SimMouse* mouse : Attached()) {
            if (m_line.IsHeld(*mouse)) held.push_back(mouse);
        }
        SimMouse* released = Any(held);
        if (released == nullptr) return;
        const int slot = m_line.SlotOf(*released);
        if (SimMouse* next = Any(Attached())) Hold(*next);
        m_line.Release(*released);
        // Waits up to 2 s of real time, without pumping, for the released slot to leave Running.
        // The worker's posted messages therefore still sit unread when the operator acts. A mouse
        // without a slot (slot -1) skips the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (slot >= 0 && std::chrono::steady_clock::now() < deadline && [slot] {
            std::lock_guard lock(burnLock);
            return slotRunState[slot].load() == Running;
        }()) {
            std::this_thread::yield();
        }
        // Start All is still greyed out by the start before: the operator's Enter is not.
        if (Pick(2) == 0) {
            m_line.DoubleClick(Pick(SlotCount));
        } else {
            m_line.Enter();
        }
    }

    void Fault(SimMouse& mouse) {
        const std::string name = "mouse " + std::to_string(mouse.Id()) + ": ";
        // Eight outcomes, each written to the step log first, so a failing Report names the faults
        // in play. Case 7 clears the ones set before.
        switch (Pick(8)) {
            case 0:
                m_line.Note(name + "refuses its next erase");
                mouse.RefuseReport('E', 1);
                break;
            case 1: {
                // Any of its set-ups, the information block's among them.
                const int which = 1 + Pick(6);
                m_line.Note(name + "refuses write set-up " + std::to_string(which));
                mouse.RefuseReport('W', which);
                break;
            }
            case 2:
                m_line.Note(name + "refuses every write");
                mouse.RefuseReport('W', 1, FaultRepeat::Always);
                break;
            case 3: {
                // Address 0..11775, corrupted once or, one time in three, always.
                const uint32_t address = static_cast<uint32_t>(Pick(11776));
                const bool always = Pick(3) == 0;
                m_line.Note(name + "corrupts read-back at " + std::to_string(address) +
                            (always ? " always" : " once"));
                mouse.CorruptReadBack(address, 0x01,
                                      always ? FaultRepeat::Always : FaultRepeat::Once);
                break;
            }
            case 4:
                m_line.Note(name + "refuses its information block");
                mouse.RefuseReport('w', 1, FaultRepeat::Always, SimInterface::Command);
                break;
            case 5:
                m_line.Note(name + "refuses its burn command");
                mouse.RefuseReport('U', 1);
                break;
            case 6: {
                // Falls off after 1..80 reports.
                const int reports = 1 + Pick(80);
                m_line.Note(name + "falls off after " + std::to_string(reports) + " reports");
                mouse.DisconnectAfterReports(reports);
                break;
            }
            case 7:
                m_line.Note(name + "faults cleared");
                mouse.ClearFaults();
                break;
        }
    }

    void Hold(SimMouse& mouse) {
        // Cases 0 and 3 both hold at the erase, so half of all holds pause there; one in four
        // holds at a data write 1..23.
        switch (Pick(4)) {
            case 0:
            case 3:
                m_line.Hold(mouse, 'E', 1, SimInterface::Command);
                break;
            case 1:
                m_line.Hold(mouse, 'w', 1 + Pick(23), SimInterface::Data);
                break;
            case 2:
                m_line.Hold(mouse, 'w', 2, SimInterface::Command);
                break;  // number written
        }
    }

    std::mt19937_64 m_rng;
    LineHarness& m_line;
};

TEST(RandomLine, NoStepOfACarelessOperatorOrAMessyLineBreaksAPromise) {
    const int runs = EnvInt("MPTOOL_RANDOM_RUNS", 10);
    const int steps = EnvInt("MPTOOL_RANDOM_STEPS", 60);
    std::vector<uint64_t> seeds;
    // A positive MPTOOL_RANDOM_SEED replaces the run list with that single seed; 0 or a negative
    // value plays seeds 1..runs.
    if (const int only = EnvInt("MPTOOL_RANDOM_SEED", 0); only > 0) {
        seeds.push_back(static_cast<uint64_t>(only));
    } else {
        for (int i = 1; i <= runs; ++i) seeds.push_back(static_cast<uint64_t>(i));
    }
    for (uint64_t seed : seeds) {
        // Each seed gets a fresh harness, so no state carries from one sequence to the next.
        LineHarness line("seed " + std::to_string(seed));
        RandomLine play(seed, line);
        play.SetUp();
        // Steps stop at the first violation, so the log ends at the step that broke a promise.
        // Finish runs only on a clean sequence.
        for (int step = 0; step < steps && line.Violations().empty(); ++step) play.Step();
        if (line.Violations().empty()) play.Finish();
        if (!line.Violations().empty()) {
            ADD_FAILURE() << Report(line) << "play it again: MPTOOL_RANDOM_SEED=" << seed
                          << " MPTOOL_RANDOM_STEPS=" << steps
                          << " tests/burn_tests --gtest_filter='RandomLine.*'";
            // The first failing seed ends the test; later seeds are not played.
            return;
        }
    }
}

// ---- fixed sequences: serial numbers ------------------------------------------------------

TEST(FixedLine, AMouseArrivingMidSessionNeverSharesANumber) {
    LineHarness line("mouse count change");
    std::vector<SimMouse*> first;
    for (int i = 0; i < 3; ++i) first.push_back(&line.AddMouse());
    line.Open();
    line.StartAll();
    line.Drain();  // 1, 2, 3
    line.AddMouse();
    line.Pump();
    line.StartAll();
    line.Drain();  // the fourth, in slot 4
    line.Pull(*first[0]);
    line.Pump();
    line.AddMouse();  // into slot 1
    line.Pump();
    line.StartAll();
    line.Drain();
    EXPECT_TRUE(line.Violations().empty()) << Report(line);
}

// Starting at 65533, the first two numbers sit just below the top of the range, and the third
// mouse takes the first one past the wrap. Exiting and reopening then makes the new session
// continue from the stored number, which the harness checks is not behind it.
TEST(FixedLine, TheStoredNumberNeverGoesBackAcrossTheWrap) {
    LineHarness line("around the wrap");
    line.WriteConfig("[Device]\nSerial number=65533\n");
    SimMouse& a = line.AddMouse();
    SimMouse& b = line.AddMouse();
    line.Open();
    line.StartAll();
    line.Drain();  // 0xFFFD and 0xFFFE
    line.Pull(b);
    line.Pump();
    line.Pull(a);
    line.Pump();
    SimMouse& c = line.AddMouse();
    line.Pump();
    line.StartAll();
    line.Drain();  // the first number after the wrap
    line.Pull(c);
    line.Pump();
    ASSERT_TRUE(line.Exit());
    line.Open();
    line.AddMouse();
    line.AddMouse();
    line.Pump();
    line.StartAll();
    line.Drain();
    EXPECT_TRUE(line.Violations().empty()) << Report(line);
}

TEST(FixedLine, NoMouseReceivesAReservedNumberFromTheStart) {
    LineHarness line("reserved at start-up");
    line.WriteConfig("[Device]\nSerial number=65534\n");
    std::vector<SimMouse*> mice;
    for (int i = 0; i < 3; ++i) mice.push_back(&line.AddMouse());
    line.Open();
    line.StartAll();
    line.Drain();
    for (SimMouse* mouse : mice) {
        const auto info = mouse->InfoBlock();
        // The serial is bytes 6 and 7 of the info block, high byte first; bytes 0x12, 0x34 read as
        // 0x1234.
        const int serial = info[6] << 8 | info[7];
        EXPECT_NE(serial, 0xFFFF) << mouse->Id();
        EXPECT_NE(serial, 0x0000) << mouse->Id();
    }
    EXPECT_TRUE(line.Violations().empty()) << Report(line);
}

TEST(FixedLine, AutoIncreaseOffKeepsTheStoredNumber) {
    LineHarness line("auto-increase off");
    line.WriteConfig("[Device]\nSerial number=5\n");
    SimMouse& first = line.AddMouse();
    line.AddMouse();
    line.Open();
    line.Settings(true, false);
    // Settings(true, false) is what turns auto-increase off.
    ASSERT_EQ(line.Dialog()->m_serialIncrease, 0);
    line.StartAll();
    line.Drain();
    line.Pull(first);
    line.Pump();
    SimMouse& next = line.AddMouse();
    line.Pump();
    line.StartAll();
    line.Drain();
    const auto info = next.InfoBlock();
    // With auto-increase off, a later mouse gets the same configured number, and the stored value
    // stays "5" after Exit.
    EXPECT_EQ(info[6] << 8 | info[7], 5);  // the operator's fixed number, again
    ASSERT_TRUE(line.Exit());
    EXPECT_EQ(line.StoredSerial(), "5");
    EXPECT_TRUE(line.Violations().empty()) << Report(line);
}

TEST(FixedLine, AKillRightAfterTheNumberReachedTheMouseNeverReissuesIt) {
    LineHarness line("kill after the number");
    SimMouse& mouse = line.AddMouse();
    line.Open();
    // The hold is set before the start, so the burn stops right after the number write; the Kill
    // and reopen then act as a crash and restart at that point.
    line.Hold(mouse, 'w', 2, SimInterface::Command);  // the number is in the mouse
    line.StartAll();
    line.Pump();
    ASSERT_TRUE(line.IsHeld(mouse));
    line.Kill();
    line.Open();
    line.Pull(mouse);
    line.Pump();
    line.AddMouse();
    line.Pump();
    line.StartAll();
    line.Drain();
    EXPECT_TRUE(line.Violations().empty()) << Report(line);
}

TEST(FixedLine, AConfigThatCannotBeReadOrSavedIsSaidAndLeftAsItIs) {
    LineHarness line("config a folder");
    line.WriteConfig("[Device]\nSerial number=7\n");
    // The config is broken before the window opens, so both the read at start-up and the save at
    // Exit meet it. After mending, the file must still hold 7.
    line.BreakConfig();
    line.AddMouse();
    line.Open();
    line.StartAll();
    line.Drain();
    ASSERT_TRUE(line.Exit());
    EXPECT_GE(line.MessageBoxCount(), 1);
    line.MendConfig();
    EXPECT_EQ(line.StoredSerial(), "7");
    EXPECT_TRUE(line.Violations().empty()) << Report(line);
}

// Root writes any file whatever its mode, and CI runs as root: there the case runs in a child
// that has given up root for "nobody", so it runs everywhere.
TEST(FixedLine, AReadOnlyConfigIsNotWrittenThrough) {
    RunUnprivileged([] {
        LineHarness line("read-only config");
        line.WriteConfig("[Device]\nSerial number=7\n");
        // Captured before the window opens, so the comparison covers the whole session, including
        // the save at Exit.
        const std::string before = line.ReadConfig();
        line.AddMouse();
        // Read-only from the start, as a file left root-owned by one run with sudo.
        std::filesystem::permissions(line.Temp() / "config.ini",
                                     std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
        line.Open();
        line.StartAll();
        line.Drain();
        ASSERT_TRUE(line.Exit());
        EXPECT_EQ(line.ReadConfig(), before);
        EXPECT_GE(line.MessageBoxCount(), 1);
    });
}

// ---- fixed sequences: the operator and the line --------------------------------------------

TEST(FixedLine, AMouseOnALowerPortNeverPushesABoundMouseOutOfItsSlot) {
    LineHarness line("eighteen mice");
    // Both extra mice are added unplugged and plugged only once the bound mice have slots. The
    // last bound mouse is held at its third data write, so it is mid-burn when the removal makes
    // the line reassign slots.
    SimMouse& lowPort = line.AddMouse({}, false);
    SimMouse& lowPort2 = line.AddMouse({}, false);
    std::vector<SimMouse*> bound;
    for (int i = 0; i < SlotCount; ++i) bound.push_back(&line.AddMouse());
    line.Open();
    SimMouse& last = *bound.back();
    ASSERT_EQ(line.SlotOf(last), 15);
    line.Hold(last, 'w', 3, SimInterface::Data);
    line.StartAll();
    line.Pump();
    line.Plug(lowPort);  // both listed before all the others
    line.Plug(lowPort2);
    line.Pump();
    line.Pull(*bound[4]);  // any removal
    line.Pump();
    EXPECT_EQ(line.SlotOf(last), 15);
    line.Drain();
    EXPECT_EQ(last.BurnCount(), 1);
    // The last tile must end green, after exactly one burn in slot 15.
    EXPECT_EQ(line.Dialog()->m_tiles[15].Snapshot().m_nState, TILE_GREEN);
    EXPECT_TRUE(line.Violations().empty()) << Report(line);
}

TEST(FixedLine, AStaleAllIdleMessageNeverEnablesExitMidBurn) {
    LineHarness line("stale 2026");
    SimMouse& a = line.AddMouse();
    SimMouse& b = line.AddMouse();
    line.Open();
    line.Hold(b, 'w', 1, SimInterface::Data);
    line.DoubleClick(0);
    // Slot 1 ends and its worker posts; slot 2 starts before the window reads the message.
    std::vector<RecordingWindow::Posted> held;
    // Every posted message is handed to WindowProc by hand until the first ready-or-idle message,
    // which is held back unread.
    for (;;) {
        auto posted = line.Window()->WaitPosted(std::chrono::seconds(10));
        ASSERT_TRUE(posted.has_value()) << "slot 1 never ended";
        if (posted->message == WM_SOME_SLOTS_READY || posted->message == WM_ALL_SLOTS_IDLE) {
            held.push_back(*posted);
            break;
        }
        line.Dialog()->WindowProc(posted->message, posted->wParam, posted->lParam);
    }
    EXPECT_EQ(a.BurnCount(), 1);
    // Slot 2 starts while slot 1's ready-or-idle message is still undelivered; the held message is
    // delivered only afterwards.
    line.DoubleClick(1);
    for (const auto& posted : held)
        line.Dialog()->WindowProc(posted.message, posted.wParam, posted.lParam);
    line.Pump();
    ASSERT_TRUE(line.IsHeld(b));
    // With b still held, all four buttons must stay off and Exit must refuse.
    EXPECT_EQ(line.Buttons(), "0000");
    EXPECT_FALSE(line.Exit());
    line.Drain();
    EXPECT_EQ(b.BurnCount(), 1);
    EXPECT_TRUE(line.Violations().empty()) << Report(line);
}

TEST(FixedLine, AStoppedEraseStageIsNotResumedByTheNextArrival) {
    LineHarness line("stopped erase stage");
    line.WriteConfig("[Firmware]\nCheckIsp=1\n");
    SimMouse& mouse = line.AddMouse();
    line.SetRestartsAfterErase(mouse, false);  // still attached when the operator stops it
    line.Open();
    line.Hold(mouse, 'E', 1, SimInterface::Command);
    line.StartAll();
    line.Pump();
    ASSERT_TRUE(line.IsHeld(mouse));
    line.DoubleClick(0);                                          // stop, mid erase stage
    // An unrelated device plugged in gives the window a fresh arrival to react to.
    line.Sim().AddOtherDevice({0x1111, 0x2222, 1}, {0x0001, 8});  // the next thing plugged in
    line.Pump();
    line.Drain();
    // One erase, no burn, and a tile still reading Stop show that the arrival did not resume the
    // stopped stage.
    EXPECT_EQ(mouse.EraseCount(), 1);
    EXPECT_EQ(mouse.BurnCount(), 0);
    EXPECT_EQ(line.Dialog()->m_tiles[0].Snapshot().m_strLine1, u"Stop");
    EXPECT_TRUE(line.Violations().empty()) << Report(line);
}

TEST(FixedLine, AnEraseStageIsResumedWhenItsMouseIsBackBeforeTheWindowHeardItLeave) {
    LineHarness line("late removal");
    line.WriteConfig("[Firmware]\nCheckIsp=1\n");
    SimMouseSettings settings;
    settings.returnDelayMs = 0;
    SimMouse& mouse = line.AddMouse(settings);
    line.Open();
    // The attachment id changes when the mouse comes back, which is how the loop below sees its
    // return.
    const uint64_t attachment = mouse.Attachment();
    line.StartAll();
    // No message is delivered while the mouse erases, restarts and comes back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Spins up to 10 s of real time, without pumping, until the mouse has a new attachment, is
    // attached, and slot 0 is no longer Running. The window has therefore heard neither the leave
    // nor the return when Drain runs.
    while ((mouse.Attachment() == attachment || !mouse.IsAttached() ||
            [] {
                std::lock_guard lock(burnLock);
                return slotRunState[0].load() == Running;
            }()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    line.Sim().WaitForReturns();
    line.Drain();
    EXPECT_EQ(mouse.BurnCount(), 1);
    EXPECT_EQ(line.Dialog()->m_tiles[0].Snapshot().m_strLine1, u"Successful");
    EXPECT_TRUE(line.Violations().empty()) << Report(line);
}

TEST(FixedLine, AReturnedMouseWhosePairCompletesLateIsStillResumed) {
    LineHarness line("pair completes late");
    line.WriteConfig("[Firmware]\nCheckIsp=1\n");
    SimMouseSettings settings;
    settings.returnDelayMs = -1;  // back when plugged
    SimMouse& mouse = line.AddMouse(settings);
    line.Open();
    line.StartAll();
    line.Drain();  // erase stage done, the mouse away
    ASSERT_FALSE(mouse.IsAttached());
    // Hiding the command interface makes the plug-in look incomplete, so the mouse gets no slot
    // (-1). Revealing it and adding an unrelated device then gives the window a later notice in
    // which the pair is complete.
    mouse.HideIdentity(SimInterface::Command);  // its second interface is not there yet
    line.Plug(mouse);
    line.Pump();
    ASSERT_EQ(line.SlotOf(mouse), -1);
    mouse.HideIdentity(SimInterface::Command, false);
    line.Sim().AddOtherDevice({0x1111, 0x2222, 1}, {0x0001, 8});  // a later notice
    line.Pump();
    line.Drain();
    EXPECT_EQ(mouse.BurnCount(), 1);
    EXPECT_TRUE(line.Violations().empty()) << Report(line);
}

TEST(FixedLine, StartAllLeavesFinishedSlotsAlone) {
    LineHarness line("start all after results");
    SimMouse& green = line.AddMouse();
    SimMouse& red = line.AddMouse();
    // The refused burn command makes this slot's result a failure.
    red.RefuseReport('U', 1);
    line.Open();
    line.StartAll();
    line.Drain();
    SimMouse& fresh = line.AddMouse();
    line.Pump();
    line.StartAll();
    line.Drain();
    // Erase counts of 1 show that the second Start All re-ran neither the green slot nor the red
    // one, while the fresh mouse burned once.
    EXPECT_EQ(green.EraseCount(), 1);
    EXPECT_EQ(red.EraseCount(), 1);
    EXPECT_EQ(fresh.BurnCount(), 1);
    EXPECT_TRUE(line.Violations().empty()) << Report(line);
}

// ---- the checker itself --------------------------------------------------------------------

TEST(SerialRuleCheckerTest, FlagsRepeatsAndReservedNumbersWithinACycleOnly) {
    // Each row is a mouse, the number it received, and whether the checker must flag it. The rows
    // run in order because the checker keeps what it saw across calls, including the cycle that
    // starts when numbering wraps from 0xFFFE back to 0x0001.
    struct Given {
        int mouse;
        uint16_t serial;
        bool wrong;
    };
    const Given sequence[] = {
        {1, 0x0001, false},
        {2, 0x0002, false},
        {1, 0x0001, false},  // the same mouse burned again
                             // with its own number
        {3, 0x0002, true},   // another mouse, the same number
        {4, 0x1234, true},
        {5, 0xAA55, true},
        {6, 0xFFFF, true},
        {7, 0x0000, true},
        {8, 0xFFFE, false},
        {9, 0x0001, false},  // the numbering wrapped: a new cycle
        {10, 0x0001, true},
        {11, 0xFFFE, false},  // from the cycle before: no longer counts
    };
    SerialRuleChecker checker;
    for (const Given& given : sequence) {
        // Observe returns something non-empty for a flagged number; only its emptiness is compared
        // with the row's expectation.
        EXPECT_EQ(!checker.Observe(given.mouse, given.serial).empty(), given.wrong)
            << "mouse " << given.mouse << " serial " << given.serial;
    }
}

}  // namespace

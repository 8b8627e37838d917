/*
 * Drives SimHidSystem, which lists and opens simulated mice as HID interfaces, through the calls a
 * host makes: ListInterfaces, Open, then SetFeature and GetFeature on the handle. Each ISP mouse
 * shows a data interface with 514-byte feature reports and a command interface with 6-byte ones;
 * an application-mode mouse shows one interface. Arrival and removal codes reach the event sink
 * once per interface, sometimes from a thread other than the test's. Faults, hooks, traces and
 * watchers are armed on a SimMouse. FakeSleeper or GateSleeper catch the waits the simulation asks
 * for, such as latency and delayed returns.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "device/DeviceIds.h"
#include "device/sim/SimHidSystem.h"
#include "platform/dialog/WindowMessages.h"
#include "support/FakeSleeper.h"
#include "support/ReportBytes.h"

using namespace device;
using namespace device::sim;

namespace {

// The device-change codes the sink receives; each interface that comes or goes sends one.
constexpr uint32_t Arrival = dialog::DBT_DEVICEARRIVAL;
constexpr uint32_t Removal = dialog::DBT_DEVICEREMOVECOMPLETE;

// Collects sink events under a lock, because delayed returns and other threads call the sink. Take
// hands over what has gathered and empties the log, so each check sees only the events since the
// previous one.
class EventLog {
public:
    HidEventSink Sink() {
        return [this](uint32_t event) {
            std::lock_guard lock(m_lock);
            m_events.push_back(event);
        };
    }
    std::vector<uint32_t> Take() {
        std::lock_guard lock(m_lock);
        return std::exchange(m_events, {});
    }

private:
    std::mutex m_lock;
    std::vector<uint32_t> m_events;
};

// Data report for one 512-byte block: id 6, 'w', then seed*7 + i at index i, kept to 8 bits. For
// example, Block(5)[2] is 37 and Block(5)[3] is 38.
std::vector<uint8_t> Block(uint8_t seed) {
    std::vector<uint8_t> report(514, 0);
    report[0] = 6;
    report[1] = 'w';
    for (size_t i = 2; i < report.size(); ++i) report[i] = static_cast<uint8_t>(seed * 7 + i);
    return report;
}

struct Opened {
    std::unique_ptr<IHidDevice> data;
    std::unique_ptr<IHidDevice> command;
};

// Either handle is null when that interface's open is refused, so use this only where both must
// open.
Opened OpenBoth(SimHidSystem& system, const SimMouse& mouse) {
    return {system.Open(mouse.DataPath()), system.Open(mouse.CommandPath())};
}

// 'W' for `blocks` blocks at 0, the blocks, 'R', the reads: true when all went through.
bool WriteAndReadBack(Opened& handles, int blocks, uint8_t seed) {
    // Total length, sent low byte then high byte: 3 blocks give 1536 = 0x0600, so 0x00 then 0x06.
    // The 16-bit length caps this at 127 blocks.
    const auto length = static_cast<uint16_t>(blocks * 512);
    // The address bytes are zero, so block k lands at address 512*k.
    if (!handles.command->SetFeature(Command('W', 0, 0, length & 0xFF, length >> 8, 514))) {
        return false;
    }
    for (int k = 0; k < blocks; ++k) {
        if (!handles.data->SetFeature(Block(static_cast<uint8_t>(seed + k)))) return false;
    }
    if (!handles.command->SetFeature(Command('R', 0, 0, length & 0xFF, length >> 8, 514))) {
        return false;
    }
    for (int k = 0; k < blocks; ++k) {
        std::vector<uint8_t> reply(514, 0);
        reply[0] = 6;
        // A refused GET, as after a disconnect or an armed 'r' fault, fails the whole round trip.
        if (!handles.data->GetFeature(reply)) return false;
        const std::vector<uint8_t> expected = Block(static_cast<uint8_t>(seed + k));
        // Only the payload is compared; the id and letter bytes of the reply are not checked.
        if (!std::equal(reply.begin() + 2, reply.end(), expected.begin() + 2)) return false;
    }
    return true;
}

}  // namespace

TEST(SimHidSystemTest, IspMouseShowsTwoInterfacesDataFirst) {
    SimHidSystem system;
    EventLog log;
    system.SetEventSink(log.Sink());
    SimMouse& mouse = system.AddIspMouse({.version = 0x0203});

    // The sink was set first, so adding the mouse logs one arrival per interface.
    EXPECT_EQ(log.Take(), (std::vector<uint32_t>{Arrival, Arrival}));
    const std::vector<HidInterfaceInfo> found = system.ListInterfaces();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, mouse.DataPath());
    EXPECT_EQ(found[1].path, mouse.CommandPath());
    EXPECT_NE(found[0].path, found[1].path);
    // Both interfaces share one physical key, which is what ties them to one mouse.
    EXPECT_EQ(found[0].physicalKey, found[1].physicalKey);

    struct Expected {
        std::u16string path;
        uint16_t featureLength;
    };
    // The version from the options shows in both interfaces' attributes, while the feature length
    // tells data from command.
    for (const Expected& e : {Expected{mouse.DataPath(), 514}, Expected{mouse.CommandPath(), 6}}) {
        auto handle = system.Open(e.path);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->GetAttributes().VendorID, IspVendorId);
        EXPECT_EQ(handle->GetAttributes().ProductID, IspProductId);
        EXPECT_EQ(handle->GetAttributes().VersionNumber, 0x0203);
        EXPECT_EQ(handle->GetCaps().UsagePage, VendorUsagePage);
        EXPECT_EQ(handle->GetCaps().FeatureReportByteLength, e.featureLength);
    }
    // A path that no mouse holds opens nothing.
    EXPECT_EQ(system.Open(u"/dev/sim/hidraw99"), nullptr);
}

TEST(SimHidSystemTest, PulledMouseKillsItsHandlesAndFreesItsNumbers) {
    SimHidSystem system;
    EventLog log;
    SimMouse& first = system.AddIspMouse();
    SimMouse& second = system.AddIspMouse();
    // Set after the mice are added, so only the pull and the plug below are logged.
    system.SetEventSink(log.Sink());
    const std::u16string firstData = first.DataPath();
    ASSERT_EQ(system.ListInterfaces().size(), 4u);
    EXPECT_EQ(system.ListInterfaces()[2].path, second.DataPath()) << "mice in the order added";

    Opened handles = OpenBoth(system, first);
    system.PullOut(first);
    EXPECT_EQ(log.Take(), (std::vector<uint32_t>{Removal, Removal}));
    EXPECT_EQ(system.ListInterfaces().size(), 2u);
    EXPECT_TRUE(first.DataPath().empty());
    // The handle opened before the pull now refuses, and an EraseCount of 0 shows the erase never
    // reached the mouse.
    EXPECT_FALSE(handles.command->SetFeature(Command('E', 'E', 'E', 'E', 'E')));
    EXPECT_EQ(first.EraseCount(), 0);

    // Plugging back in hands out paths again; getting the same path back does not revive the old
    // handles.
    system.PlugIn(first);
    EXPECT_EQ(log.Take(), (std::vector<uint32_t>{Arrival, Arrival}));
    EXPECT_EQ(first.DataPath(), firstData) << "the lowest free numbers come back";
    EXPECT_FALSE(handles.command->SetFeature(Command('E', 'E', 'E', 'E', 'E')))
        << "a handle of an earlier attachment stays dead";
    Opened fresh = OpenBoth(system, first);
    EXPECT_TRUE(fresh.command->SetFeature(Command('E', 'E', 'E', 'E', 'E')));
}

TEST(SimHidSystemTest, AppModeMouseSwitchesToIspAfterItsDelay) {
    FakeSleeper sleeper;
    SimHidSystem system;
    EventLog log;
    system.SetEventSink(log.Sink());
    // An application-mode mouse has one interface, hence one arrival.
    SimMouse& mouse = system.AddAppModeMouse({.returnDelayMs = 750});
    EXPECT_EQ(log.Take(), (std::vector<uint32_t>{Arrival}));

    auto app = system.Open(mouse.ApplicationPath());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->GetAttributes().VendorID, AppModeVendorId);
    EXPECT_EQ(app->GetAttributes().ProductID, AppModeProductId);
    EXPECT_EQ(app->GetCaps().UsagePage, VendorUsagePage);
    const size_t length = app->GetCaps().FeatureReportByteLength;
    ASSERT_TRUE(app->SetFeature(Command('I', 0, 0, 0, 0, length)));
    std::vector<uint8_t> reply(length, 0);
    reply[0] = 5;
    // A byte the reply must overwrite, so the 0xF9 checked below proves the GET filled it.
    reply[1] = 0x03;
    ASSERT_TRUE(app->GetFeature(reply));
    EXPECT_EQ(reply[1], 0xF9);
    EXPECT_EQ(reply[2], 0x02);

    // 'u' makes the mouse leave and come back as a loader after 750 ms. WaitForReturns waits for
    // that return, and the FakeSleeper records its sleep.
    ASSERT_TRUE(app->SetFeature(Command('u', 0, 0, 0, 0, length)));
    system.WaitForReturns();
    // The application interface goes, then the loader's two interfaces arrive.
    EXPECT_EQ(log.Take(), (std::vector<uint32_t>{Removal, Arrival, Arrival}));
    EXPECT_EQ(sleeper.Requests(), std::vector<int>{750});
    EXPECT_EQ(mouse.Mode(), LoaderModel::Mode::Isp);
    EXPECT_FALSE(mouse.DataPath().empty());
    EXPECT_TRUE(mouse.ApplicationPath().empty());
    // The loader that comes back keeps the application mouse's physical key.
    EXPECT_EQ(mouse.PhysicalKey(), system.ListInterfaces()[0].physicalKey);
}

TEST(SimHidSystemTest, UnrelatedDeviceIsListedAndRefusesReports) {
    SimHidSystem system;
    // Attributes are vendor, product and version; caps are the usage page and a zero feature
    // length.
    SimMouse& other = system.AddOtherDevice({0x046D, 0xC077, 0x0100}, {0x0001, 0});
    ASSERT_EQ(system.ListInterfaces().size(), 1u);
    auto handle = system.Open(other.ApplicationPath());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->GetAttributes().VendorID, 0x046D);
    EXPECT_EQ(handle->GetCaps().UsagePage, 0x0001);
    // A device that is neither a loader nor an application-mode mouse takes no reports.
    EXPECT_FALSE(handle->SetFeature(Command('I')));
}

// One row per fault: what a test arms, and which report it must hit.
TEST(SimHidSystemTest, FaultsHitTheReportTheyAreAimedAt) {
    struct Case {
        const char* what;
        void (*arm)(SimMouse&);
        bool writeAndReadBackSucceeds;
        int reportsServed;  // reports traced as accepted
    };
    // Counts for a 3-block round trip. With no fault, 'W', three blocks, 'R' and three reads make
    // 8. A refused second block leaves 'W' and block one, 2. A refused 'R' leaves 4, and a refused
    // second read leaves 6. Corruption at byte 600, inside the second block, fails that compare so
    // the third read is never asked, giving 7. A pull after 3 leaves 'W' and two blocks.
    const Case cases[] = {
        {"no fault", [](SimMouse&) {}, true, 8},
        {"second block refused once",
         [](SimMouse& m) { m.RefuseReport('w', 2, FaultRepeat::Once, SimInterface::Data); }, false,
         2},
        {"read set-up refused", [](SimMouse& m) { m.RefuseReport('R', 1); }, false, 4},
        {"second read refused", [](SimMouse& m) { m.RefuseReport('r', 2); }, false, 6},
        {"byte 600 corrupted in the reply", [](SimMouse& m) { m.CorruptReadBack(600, 0x40); },
         false, 7},
        {"pulled after 3 reports", [](SimMouse& m) { m.DisconnectAfterReports(3); }, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimHidSystem system;
        SimMouse& mouse = system.AddIspMouse();
        c.arm(mouse);
        Opened handles = OpenBoth(system, mouse);
        // Seed 1 means block k carries Block(1 + k).
        EXPECT_EQ(WriteAndReadBack(handles, 3, 1), c.writeAndReadBackSucceeds);
        const std::vector<TraceEntry> trace = mouse.Trace();
        EXPECT_EQ(std::count_if(trace.begin(), trace.end(),
                                [](const TraceEntry& e) { return e.accepted; }),
                  c.reportsServed)
            << HexDump(trace);
    }
}

TEST(SimHidSystemTest, RefusalOnceLetsTheRetryThroughAlwaysDoesNot) {
    // The second erase is refused either way; only the third tells Once from Always.
    for (FaultRepeat repeat : {FaultRepeat::Once, FaultRepeat::Always}) {
        SimHidSystem system;
        SimMouse& mouse = system.AddIspMouse();
        mouse.RefuseReport('E', 2, repeat);
        auto command = system.Open(mouse.CommandPath());
        const std::vector<uint8_t> erase = Command('E', 'E', 'E', 'E', 'E');
        EXPECT_TRUE(command->SetFeature(erase));
        EXPECT_FALSE(command->SetFeature(erase));
        EXPECT_EQ(command->SetFeature(erase), repeat == FaultRepeat::Once);
        // EraseCount counts accepted erases only: the first and, with Once, the third.
        EXPECT_EQ(mouse.EraseCount(), repeat == FaultRepeat::Once ? 2 : 1);
    }
}

TEST(SimHidSystemTest, CorruptionShowsInTheReplyNotInMemory) {
    SimHidSystem system;
    SimMouse& mouse = system.AddIspMouse();
    mouse.CorruptReadBack(600, 0x40);
    Opened handles = OpenBoth(system, mouse);
    EXPECT_FALSE(WriteAndReadBack(handles, 3, 1));
    // Address 600 is byte 88 of the second block, written from Block(2), so memory holds the byte
    // as it was sent.
    EXPECT_EQ(mouse.Memory()[600], Block(2)[2 + 600 - 512]);
    EXPECT_TRUE(WriteAndReadBack(handles, 3, 1)) << "once: the second read-back is clean";
}

TEST(SimHidSystemTest, LostBlock0RepeatIsAcknowledgedButNotStored) {
    SimHidSystem system;
    SimMouse& mouse = system.AddIspMouse();
    // Arms a fault where a repeated write of block 0 is acknowledged but dropped.
    mouse.LoseBlock0Repeat();
    Opened handles = OpenBoth(system, mouse);
    auto command = Command('W', 0, 0, 0x00, 0x02, 514);
    std::vector<uint8_t> zeroFirst = Block(5);
    // The first write puts 0 at address 0, where Block(5) would put 37, so a repeat that got
    // stored would show.
    zeroFirst[2] = 0x00;
    ASSERT_TRUE(handles.command->SetFeature(command));
    ASSERT_TRUE(handles.data->SetFeature(zeroFirst));
    ASSERT_TRUE(handles.command->SetFeature(command));
    // The repeat at address 0 is accepted, yet memory keeps the first write: 0 at address 0, and
    // at address 1 the byte both reports share.
    EXPECT_TRUE(handles.data->SetFeature(Block(5)));
    EXPECT_EQ(mouse.Memory()[0], 0x00);
    EXPECT_EQ(mouse.Memory()[1], Block(5)[3]);
}

TEST(SimHidSystemTest, DisconnectFiresRemovalOnTheReportingThreadAndKillsHandles) {
    SimHidSystem system;
    EventLog log;
    SimMouse& mouse = system.AddIspMouse();
    system.SetEventSink(log.Sink());
    mouse.DisconnectAfterReports(2);
    Opened handles = OpenBoth(system, mouse);
    const std::vector<uint8_t> erase = Command('E', 'E', 'E', 'E', 'E');
    // The first report does not disconnect, so there are no events yet.
    EXPECT_TRUE(handles.command->SetFeature(erase));
    EXPECT_TRUE(log.Take().empty());
    EXPECT_TRUE(handles.command->SetFeature(erase)) << "the second report is still served";
    // Both removals are already logged when the second SetFeature returns.
    EXPECT_EQ(log.Take(), (std::vector<uint32_t>{Removal, Removal}));
    EXPECT_FALSE(handles.command->SetFeature(erase));
    // Handles on both interfaces die with the disconnect, not only the one that sent the reports.
    EXPECT_FALSE(handles.data->SetFeature(Block(0)));
    EXPECT_EQ(mouse.GetPresence(), SimMouse::Presence::Unplugged);
    EXPECT_TRUE(system.ListInterfaces().empty());
}

TEST(SimHidSystemTest, LeaveAfterEraseReturnsLikeTheLoaderBetweenStages) {
    FakeSleeper sleeper;
    SimHidSystem system;
    EventLog log;
    // A negative return delay: the mouse leaves and waits for the test to plug it back in.
    SimMouse& mouse = system.AddIspMouse({.returnDelayMs = -1});
    system.SetEventSink(log.Sink());
    mouse.LeaveAfterErase();
    Opened handles = OpenBoth(system, mouse);
    const std::vector<uint8_t> erase = Command('E', 'E', 'E', 'E', 'E', 514);
    EXPECT_TRUE(handles.command->SetFeature(erase));
    // The erase is served, then both interfaces go and the mouse is Away.
    EXPECT_EQ(log.Take(), (std::vector<uint32_t>{Removal, Removal}));
    EXPECT_EQ(mouse.GetPresence(), SimMouse::Presence::Away);
    EXPECT_FALSE(handles.command->SetFeature(erase));

    system.PlugIn(mouse);  // a negative delay: the test decides when it is back
    EXPECT_EQ(log.Take(), (std::vector<uint32_t>{Arrival, Arrival}));
    Opened again = OpenBoth(system, mouse);
    EXPECT_TRUE(again.command->SetFeature(erase));
    EXPECT_TRUE(log.Take().empty()) << "only the first erase makes it leave";
    // Both erases count, including the one after which the mouse left.
    EXPECT_EQ(mouse.EraseCount(), 2);

    // With a delay the return happens on a helper thread, waiting through the sleeper.
    mouse.SetReturnDelayMs(1200);
    mouse.LeaveAfterErase();
    EXPECT_TRUE(again.command->SetFeature(erase));
    system.WaitForReturns();
    EXPECT_EQ(log.Take(), (std::vector<uint32_t>{Removal, Removal, Arrival, Arrival}));
    // The return that the test plugged in made no sleep request; only the delayed one did.
    EXPECT_EQ(sleeper.Requests(), std::vector<int>{1200});
}

// Holds every wait until the test opens the gate, so a return can be caught mid-way.
class GateSleeper : public threads::ISleeper {
public:
    // Installs itself in place of the sleeper already active, and puts that one back when
    // destroyed.
    GateSleeper() { m_previous = threads::InstallSleeper(this); }
    ~GateSleeper() override { threads::InstallSleeper(m_previous); }
    // Ignores the duration. The predicate lets a wait that starts after Open pass at once and
    // guards against spurious wakeups.
    void SleepFor(std::chrono::milliseconds) override {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_open; });
    }
    void Open() {
        std::lock_guard lock(m_lock);
        m_open = true;
        // notify_all, so every wait held at the gate goes on.
        m_changed.notify_all();
    }

private:
    threads::ISleeper* m_previous = nullptr;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

TEST(SimHidSystemTest, PullingAnAwayMouseCancelsItsReturn) {
    GateSleeper gate;
    SimHidSystem system;
    EventLog log;
    SimMouse& mouse = system.AddIspMouse({.returnDelayMs = 500});
    system.SetEventSink(log.Sink());
    mouse.LeaveAfterErase();
    auto command = system.Open(mouse.CommandPath());
    // The erase makes the mouse leave; its return then waits in the gate.
    ASSERT_TRUE(command->SetFeature(Command('E', 'E', 'E', 'E', 'E')));
    ASSERT_EQ(mouse.GetPresence(), SimMouse::Presence::Away);
    // Pulled while Away: the pending return must not plug it back in.
    system.PullOut(mouse);
    // Only now may the return go on, after the pull.
    gate.Open();
    system.WaitForReturns();
    EXPECT_EQ(mouse.GetPresence(), SimMouse::Presence::Unplugged);
    // Only the two removals from leaving: the cancelled return adds no arrivals, and pulling an
    // absent mouse adds no removals.
    EXPECT_EQ(log.Take(), (std::vector<uint32_t>{Removal, Removal}));
}

TEST(SimHidSystemTest, RefusedOpenAndLatencyThroughTheSleeper) {
    FakeSleeper sleeper;
    SimHidSystem system;
    SimMouse& mouse = system.AddIspMouse({.latencyMs = 3});
    // Only the data interface refuses to open; the command interface still opens.
    mouse.RefuseOpen(SimInterface::Data);
    EXPECT_EQ(system.Open(mouse.DataPath()), nullptr);
    auto command = system.Open(mouse.CommandPath());
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->SetFeature(Command('E', 'E', 'E', 'E', 'E')));
    EXPECT_TRUE(command->SetFeature(Command('Z')));
    // One 3 ms latency wait per SetFeature, the 'Z' report included; the opens asked for no wait.
    EXPECT_EQ(sleeper.Requests(), (std::vector<int>{3, 3}));
}

TEST(SimHidSystemTest, HookRunsAfterTheNthReportBeforeItReturns) {
    SimHidSystem system;
    SimMouse& mouse = system.AddIspMouse();
    Opened handles = OpenBoth(system, mouse);
    size_t tracedWhenCalled = 0;
    int calls = 0;
    // The hook fires on the second 'w' only, after that report is traced and before its SetFeature
    // returns.
    mouse.AtReport('w', 2, [&] {
        ++calls;
        tracedWhenCalled = mouse.Trace().size();
    });
    WriteAndReadBack(handles, 3, 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tracedWhenCalled, 3u) << "'W', block 0, block 1";
}

TEST(SimHidSystemTest, SetWatcherSeesEveryLiveSetAndTheSerialBytesWhenWritten) {
    SimHidSystem system;
    SimMouse& mouse = system.AddIspMouse();
    Opened handles = OpenBoth(system, mouse);
    std::vector<SetReportSeen> seen;
    // The watcher sees each SetFeature that reaches a plugged-in mouse, whether it is refused or
    // not.
    system.WatchSetReports([&](const SetReportSeen& report) { seen.push_back(report); });
    mouse.RefuseReport('E', 1);
    EXPECT_FALSE(handles.command->SetFeature(Command('E')));
    // The information block: the first half, then the half that ends in the serial number.
    ASSERT_TRUE(handles.command->SetFeature(Command('W', 0x80, 0xFF, 0x08, 0x00)));
    ASSERT_TRUE(handles.command->SetFeature(Command('w', 1, 2, 3, 4)));
    // Bytes 6 and 7 of the information block, 0xAB and 0xCD, make the serial 0xABCD, reported on
    // this fourth set only.
    ASSERT_TRUE(handles.command->SetFeature(Command('w', 5, 6, 0xAB, 0xCD)));
    system.PullOut(mouse);
    EXPECT_FALSE(handles.command->SetFeature(Command('E')));  // never reached the mouse

    // Four sets seen: the refused 'E', the 'W' and the two 'w'. The set after the pull is not
    // among them.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].letter, 'E');
    EXPECT_FALSE(seen[0].accepted);
    EXPECT_EQ(seen[0].mouse, &mouse);
    EXPECT_EQ(seen[1].letter, 'W');
    EXPECT_FALSE(seen[2].serialWritten.has_value());
    ASSERT_TRUE(seen[3].serialWritten.has_value());
    EXPECT_EQ(*seen[3].serialWritten, 0xABCD);
    EXPECT_EQ(seen[3].where, SimInterface::Command);
}

TEST(SimHidSystemTest, TraceRecordsInterfaceDirectionAndBytes) {
    SimHidSystem system;
    SimMouse& mouse = system.AddIspMouse();
    Opened handles = OpenBoth(system, mouse);
    ASSERT_TRUE(handles.command->SetFeature(Command('R', 0x80, 0xFF, 0x08, 0x00)));
    // The GET buffer goes out as id 5, 'r' and zeros; the trace keeps both these bytes and the
    // filled reply.
    std::vector<uint8_t> reply = {5, 'r', 0, 0, 0, 0};
    ASSERT_TRUE(handles.command->GetFeature(reply));
    EXPECT_FALSE(handles.data->SetFeature(Command('w', 1, 2, 3, 4)));  // nothing opened

    const std::vector<TraceEntry> trace = mouse.Trace();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].where, SimInterface::Command);
    EXPECT_EQ(trace[0].direction, ReportDirection::Set);
    EXPECT_EQ(trace[0].bytes, (std::vector<uint8_t>{5, 'R', 0x80, 0xFF, 0x08, 0x00}));
    EXPECT_EQ(trace[1].direction, ReportDirection::Get);
    EXPECT_EQ(trace[1].bytes, (std::vector<uint8_t>{5, 'r', 0, 0, 0, 0}));
    EXPECT_EQ(trace[1].reply, reply);
    EXPECT_EQ(trace[2].where, SimInterface::Data);
    EXPECT_FALSE(trace[2].accepted);
    // HexDump shows interface, direction, result, bytes and count; a second argument limits how
    // many bytes are shown.
    EXPECT_EQ(HexDump(trace[0]), "cmd Set ok      05 52 80 FF 08 00 (6 bytes)");
    EXPECT_EQ(HexDump(trace[1], 2),
              "cmd Get ok      05 72 ... (6 bytes)\n    reply   05 72 ... (6 bytes)");
}

// Sixteen workers on sixteen mice while another thread plugs, lists and pulls: every mouse
// ends up holding its own data. Its real worth is under ThreadSanitizer.
TEST(SimHidSystemTest, SixteenThreadsOnSixteenMiceWhileMiceComeAndGo) {
    FakeSleeper sleeper;
    SimHidSystem system;
    std::atomic<int> events{0};
    system.SetEventSink([&](uint32_t) { events.fetch_add(1); });
    std::vector<SimMouse*> mice;
    // Each of the sixteen mice asks for 1 ms of latency per report through the FakeSleeper.
    for (int i = 0; i < 16; ++i) mice.push_back(&system.AddIspMouse({.latencyMs = 1}));

    std::atomic<bool> done{false};
    // Meanwhile a visitor application-mode mouse is listed, opened, pulled and plugged again and
    // again, so the mouse list changes under the workers.
    std::thread ui([&] {
        SimMouse& visitor = system.AddAppModeMouse({.returnDelayMs = 1});
        while (!done) {
            for (const HidInterfaceInfo& info : system.ListInterfaces()) {
                if (auto handle = system.Open(info.path)) handle->GetCaps();
            }
            system.PullOut(visitor);
            system.PlugIn(visitor);
        }
    });
    std::vector<std::thread> workers;
    std::atomic<int> good{0};
    for (int i = 0; i < 16; ++i) {
        workers.emplace_back([&, i] {
            Opened handles = OpenBoth(system, *mice[i]);
            // Seed i*11 gives each mouse its own data; a failure on any mouse leaves good below
            // 16.
            if (WriteAndReadBack(handles, 4, static_cast<uint8_t>(i * 11))) good.fetch_add(1);
        });
    }
    for (std::thread& worker : workers) worker.join();
    done = true;
    ui.join();

    EXPECT_EQ(good.load(), 16);
    for (int i = 0; i < 16; ++i) {
        // Address 2 holds index 4 of the mouse's first block, since the payload starts at index 2
        // and the write starts at 0.
        EXPECT_EQ(mice[i]->Memory()[2], Block(static_cast<uint8_t>(i * 11))[4]) << "mouse " << i;
    }
    // At least 32 arrivals for the sixteen mice, plus one for the visitor.
    EXPECT_GE(events.load(), 33);
}

namespace {

// A window removes its sink before it goes: the removal must wait for a sink call already
// under way (on the plugging thread), or that call posts to a window that is gone.
TEST(SimHidSystemTest, RemovingTheSinkWaitsForACallUnderWay) {
    SimHidSystem sim;
    std::mutex lock;
    std::condition_variable changed;
    bool inSink = false, release = false, removed = false;
    std::atomic<int> callsAfterRemoval{0};
    // The sink says it is running, then blocks until release, holding the plugger's first arrival
    // call open. A call that starts after removed is set counts as a call after removal.
    sim.SetEventSink([&](uint32_t) {
        std::unique_lock hold(lock);
        if (removed) ++callsAfterRemoval;
        inSink = true;
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
    });
    std::thread plugger([&] { sim.AddIspMouse(); });
    {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return inSink; });
    }
    // Removing the sink must block until the running call ends; removed is set only after
    // SetEventSink returns.
    std::thread remover([&] {
        sim.SetEventSink(nullptr);
        std::lock_guard hold(lock);
        removed = true;
        changed.notify_all();
    });
    {
        // However long the remover is given, it must not return while the sink runs.
        std::unique_lock hold(lock);
        // wait_for returns false when the 200 ms pass with removed still unset, as it must while
        // the sink is held.
        EXPECT_FALSE(changed.wait_for(hold, std::chrono::milliseconds(200), [&] {
            return removed;
        })) << "the sink was removed while a call to it was under way";
        // Letting the sink finish lets the remover's SetEventSink return and set removed.
        release = true;
        changed.notify_all();
    }
    plugger.join();
    remover.join();
    EXPECT_TRUE(removed);
    sim.AddIspMouse();  // fired after the removal: reaches no sink
    EXPECT_EQ(callsAfterRemoval.load(), 0);
}

}  // namespace

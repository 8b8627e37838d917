// Simulated HID interfaces for tests, the terminal front end and benchmarks: boot-loader
// mice (ISP mode), mice running their product firmware (application mode) and unrelated
// HID devices, plugged in and pulled out at will, each mouse backed by a LoaderModel.
//
// What a caller sees, as on a Linux station:
// - Paths are "/dev/sim/hidrawN", N the lowest number free when the interface arrives (so a
//   mouse that leaves and returns with nothing else happening gets its numbers back). Open
//   matches paths exactly; comparing them without regard to case is the caller's business.
// - ListInterfaces lists mice in the order they were first added, each mouse's interfaces
//   next to each other, the data interface before the command interface. physicalKey is
//   the same for the interfaces of one mouse and survives its restarts. portPath is the
//   mouse's USB port (its settings' portPath, "1-<its number>" unless given).
// - Arrival and removal events go to the sink one per interface, data interface first. They
//   fire on the thread that caused them: the test's thread for Add/PlugIn/PullOut, the
//   thread whose report made the mouse leave (a pull after n reports, an 'u', a leave after
//   erase), and a helper thread for a return after a delay. Batches arrive in the order
//   the changes happened, one batch at a time; the sink may list and open interfaces but
//   must not plug or pull mice itself (a batch waits for the one before it).
// - Waits (per-report latency, time away) go through threads::SleepMs, so under a fake
//   sleeper they cost no time but do appear in its record.
// Thread-safe throughout: any number of threads may use different mice at once. Handles
// must be closed before the system is destroyed; the destructor joins every helper thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "device/Hid.h"
#include "device/sim/SimMouse.h"

namespace device::sim {

// One Set report that reached an attached mouse, as a test watching the line sees it.
struct SetReportSeen {
    SimMouse* mouse = nullptr;
    SimInterface where = SimInterface::Command;
    char letter = 0;  // byte 1 of the report
    bool accepted = false;
    // The report wrote the information block's serial bytes: the 16 bits the mouse now holds.
    std::optional<uint16_t> serialWritten;
};
using SetReportObserver = std::function<void(const SetReportSeen&)>;

class SimHidSystem : public IHidSystem {
public:
    SimHidSystem();
    ~SimHidSystem() override;
    SimHidSystem(const SimHidSystem&) = delete;
    SimHidSystem& operator=(const SimHidSystem&) = delete;

    std::vector<HidInterfaceInfo> ListInterfaces() override;
    std::unique_ptr<IHidDevice> Open(std::u16string_view path) override;
    bool SetEventSink(HidEventSink sink) override;
    bool UsbPortPresent(std::string_view portPath) override;

    // The USB ports the simulated station has (a fixture's hub plugged in elsewhere takes its
    // ports away); nullopt, the default: every port is there.
    void SetStationPorts(std::optional<std::set<std::string>> ports);

    // A new mouse, plugged in at once unless plugIn is false. The reference stays valid for
    // the life of the system, whatever the mouse goes through.
    SimMouse& AddIspMouse(const SimMouseSettings& settings = {}, bool plugIn = true);
    // One interface; answers 'I', and on 'u' leaves and returns as an ISP mouse after the
    // settings' return delay.
    SimMouse& AddAppModeMouse(const SimMouseSettings& settings = {}, bool plugIn = true);
    // One interface that refuses every report.
    SimMouse& AddOtherDevice(HidAttributes attributes, HidCaps caps, bool plugIn = true);

    // Attaches an unplugged or away mouse in its current mode; nothing when attached.
    void PlugIn(SimMouse& mouse);
    // Detaches the mouse for good (a pending return is cancelled); nothing when unplugged.
    void PullOut(SimMouse& mouse);

    // Waits until every return scheduled so far has happened (or was cancelled).
    void WaitForReturns();

    // Called on the sending thread, with no lock held, after each Set that reached an
    // attached mouse and before the changes it causes (a restart, a pull, AtReport callbacks).
    void WatchSetReports(SetReportObserver observer);

private:
    friend class SimHandle;

    SimMouse& Add(std::unique_ptr<SimMouse> mouse, bool plugIn);
    // With m_lock and the mouse's lock held; both return the events to fire.
    std::vector<uint32_t> AttachLocked(SimMouse& mouse);
    std::vector<uint32_t> DetachLocked(SimMouse& mouse, SimMouse::Presence to);
    int AllocateNumber();
    // With m_lock held: the place of a batch of events in the delivery order.
    uint64_t TicketLocked(const std::vector<uint32_t>& events);
    // The sink must not cause events synchronously: a batch waits for the one before it.
    void Fire(const std::vector<uint32_t>& events, uint64_t ticket);
    // After a report: carries out the pull or restart it caused, then the test's callbacks.
    void Complete(SimMouse& mouse, SimMouse::Outcome& outcome);
    void ReturnLater(SimMouse& mouse, uint64_t departure, int delayMs);
    void NotifySet(SimMouse& mouse, SimInterface where, std::span<const uint8_t> report,
                   const SimMouse::Outcome& outcome);

    std::mutex m_lock;
    std::vector<std::unique_ptr<SimMouse>> m_mice;
    std::set<int> m_usedNumbers;
    std::optional<std::set<std::string>> m_stationPorts;
    HidEventSink m_sink;
    SetReportObserver m_setObserver;  // under m_lock
    std::vector<std::thread> m_helpers;
    bool m_shuttingDown = false;
    uint64_t m_ticketsIssued = 0;  // under m_lock
    std::mutex m_fireLock;
    std::condition_variable m_fireCv;
    uint64_t m_ticketsFired = 0;  // under m_fireLock
};

}  // namespace device::sim

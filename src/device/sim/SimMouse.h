// One simulated mouse as a test sees it: its loader's memory, its report trace, its settings
// and the faults it is told to show. The mouse lives as long as its SimHidSystem; it can be
// attached (its interfaces listed), away (between a restart and its return) or unplugged.
// Every member is thread-safe.
#pragma once

#include <array>
#include <cerrno>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/Hid.h"
#include "device/sim/LoaderModel.h"
#include "device/sim/ReportTrace.h"

namespace device::sim {

class SimHidSystem;

enum class FaultRepeat { Once, Always };

struct SimMouseSettings {
    uint16_t version = 0x0102;     // the boot loader's VersionNumber
    uint16_t appVersion = 0x0001;  // the product firmware's VersionNumber
    bool limited = false;
    int burnsDone = 0;  // limited mice: burns already recorded (0..8)
    int latencyMs = 0;  // per report, waited through threads::SleepMs
    // Time away after a restart (the 'u' of application mode, or a leave after erase).
    // Negative: the mouse stays away until SimHidSystem::PlugIn brings it back.
    int returnDelayMs = 300;
    uint16_t dataReportLength = 514;  // FeatureReportByteLength of each interface
    uint16_t commandReportLength = 6;
    uint16_t appReportLength = 9;
    // The USB port the mouse is plugged into ("1-2.3"); empty: "1-<its number>".
    std::string portPath = {};
    uint8_t appSwitchAnswer = 0x02;  // after 0xF9 in the answer to 'I'; 0x02 agrees
};

class SimMouse {
public:
    enum class Presence { Attached, Away, Unplugged };

    SimMouse(const SimMouse&) = delete;
    SimMouse& operator=(const SimMouse&) = delete;

    int Id() const { return m_id; }
    std::string PhysicalKey() const;
    // The USB port the mouse sits on, as a real backend lists it ("1-2.3").
    std::string PortPath() const;
    // Moves the mouse to another port, as an operator replugging it into another socket: meant
    // for an unplugged mouse; its next attachment is listed there.
    void SetPortPath(std::string portPath);
    Presence GetPresence() const;
    // Grows at every departure: with the presence it tells one attachment from the next.
    uint64_t Attachment() const;
    bool IsAttached() const { return GetPresence() == Presence::Attached; }
    LoaderModel::Mode Mode() const;
    // Paths of the current attachment; empty when that interface is not present now.
    std::u16string DataPath() const;
    std::u16string CommandPath() const;
    std::u16string ApplicationPath() const;  // also the one interface of an unrelated device

    std::vector<uint8_t> Memory() const;
    std::array<uint8_t, LoaderModel::InfoBlockSize> InfoBlock() const;
    std::array<uint8_t, LoaderModel::BurnRecordSize> BurnRecord() const;
    uint32_t ImageChecksum(size_t length) const;
    int EraseCount() const;
    int BurnCount() const;    // accepted 'U'
    int ReportCount() const;  // every Set and Get that reached the mouse

    std::vector<TraceEntry> Trace() const;
    void ClearTrace();
    void SetTracing(bool on);  // on by default; benchmarks turn it off

    void SetVersion(uint16_t version);
    void SetLimited(bool limited, int burnsDone);
    void SetBurnRecord(const std::array<uint8_t, LoaderModel::BurnRecordSize>& record);
    void SetInfoBlock(const std::array<uint8_t, LoaderModel::InfoBlockSize>& block);
    void Poke(uint32_t address, std::span<const uint8_t> bytes);
    void SetLatencyMs(int milliseconds);
    void SetReturnDelayMs(int milliseconds);

    // Faults. A report's letter is byte 1 of a Set; every Get counts as 'r'. `where` limits
    // a rule to the reports of one interface. The n-th report counts from 1, from the moment
    // the rule is set. A refused report never reaches the loader; the request fails with
    // `error` (an errno: EPIPE is what a stalled request gives, ETIMEDOUT one never answered).
    void RefuseReport(char letter, int nth, FaultRepeat repeat = FaultRepeat::Once,
                      std::optional<SimInterface> where = std::nullopt, int error = EPIPE);
    // The reply of a read covering `address` comes back with that byte XORed with xorMask;
    // memory stays right.
    void CorruptReadBack(uint32_t address, uint8_t xorMask = 0x01,
                         FaultRepeat repeat = FaultRepeat::Once);
    // The second data write at address 0 after an erase (the repeat of block 0 with its true
    // first byte) is accepted but never stored.
    void LoseBlock0Repeat(FaultRepeat repeat = FaultRepeat::Once);
    // After the n-th further report has been served the mouse is pulled out: its interfaces
    // vanish, removal events fire (on the thread of that report) and every request on a
    // handle opened before fails, even after the mouse is plugged in again.
    void DisconnectAfterReports(int reports);
    // After the next accepted 'E' the mouse restarts: it leaves (removal events on the thread
    // of the 'E') and comes back after the return delay (arrival events on a helper thread),
    // as the loader does between the two stages of a two-stage update.
    void LeaveAfterErase();
    void RefuseOpen(SimInterface where, bool refuse = true);
    // The interface is listed without its identity, as a node whose records cannot be read yet
    // (or by this user): discovery passes it over.
    void HideIdentity(SimInterface where, bool hide = true);
    // Runs callback on the reporting thread, with no lock held, once the n-th matching report
    // has been served and before its Set/Get returns. Fires once.
    void AtReport(char letter, int nth, std::function<void()> callback,
                  std::optional<SimInterface> where = std::nullopt);
    void ClearFaults();

private:
    friend class SimHidSystem;
    friend class SimHandle;

    enum class Kind { Mouse, Other };

    struct Rule {
        char letter = 0;
        std::optional<SimInterface> where;
        int nth = 1;
        FaultRepeat repeat = FaultRepeat::Once;
        int seen = 0;
        bool spent = false;
        std::function<void()> callback;  // AtReport only
        int error = EPIPE;               // RefuseReport only
    };

    // What the system must do once a report has been served, outside the mouse's lock.
    enum class FollowUp { None, Pull, Restart };
    struct Outcome {
        bool accepted = false;
        FollowUp followUp = FollowUp::None;
        uint64_t generation = 0;
        std::vector<std::function<void()>> callbacks;
        bool live = false;  // reached the attachment it was sent to
        std::optional<uint16_t> serialWritten;
        std::string error;  // why it was not accepted, as the handle reports it
    };

    SimMouse(int id, Kind kind, LoaderModel::Mode mode, const SimMouseSettings& settings);

    Outcome ServeSet(SimInterface where, uint64_t generation, std::span<const uint8_t> report);
    Outcome ServeGet(SimInterface where, uint64_t generation, std::span<uint8_t> report);
    // With m_lock held: counts the report against the rules; true = refuse it.
    bool MatchRules(SimInterface where, char letter, Outcome& outcome);
    void AfterReport(Outcome& outcome);
    void Record(SimInterface where, ReportDirection direction, std::span<const uint8_t> bytes,
                std::span<const uint8_t> reply, bool accepted);
    bool LiveLocked(uint64_t generation) const;
    std::u16string PathLocked(SimInterface where) const;
    std::vector<SimInterface> InterfacesLocked() const;
    HidAttributes AttributesLocked(SimInterface where) const;
    HidCaps CapsLocked(SimInterface where) const;

    int m_id;  // the USB port; set by the system before anyone else sees the mouse
    const Kind m_kind;
    mutable std::mutex m_lock;
    LoaderModel m_model;
    SimMouseSettings m_settings;
    HidAttributes m_otherAttributes;  // Kind::Other
    HidCaps m_otherCaps;
    std::atomic<int> m_latencyMs{0};

    // Attachment, changed by SimHidSystem with its own lock held as well.
    Presence m_presence = Presence::Unplugged;
    uint64_t m_generation = 0;  // grows at every departure; handles of an older one are dead
    int m_dataNumber = -1;      // hidraw numbers of the current attachment
    int m_commandNumber = -1;
    int m_appNumber = -1;

    bool m_tracing = true;
    std::vector<TraceEntry> m_trace;
    int m_reportCount = 0;

    std::vector<Rule> m_refusals;
    std::vector<Rule> m_hooks;
    struct Corruption {
        uint32_t address;
        uint8_t xorMask;
        FaultRepeat repeat;
    };
    std::optional<Corruption> m_corruption;
    std::optional<FaultRepeat> m_loseBlock0Repeat;
    int m_block0Writes = 0;     // since the last erase
    int m_disconnectAfter = 0;  // reports still to serve before the pull; 0 = off
    bool m_leaveAfterErase = false;
    bool m_refuseOpen[4] = {};
    bool m_hideIdentity[4] = {};
};

}  // namespace device::sim

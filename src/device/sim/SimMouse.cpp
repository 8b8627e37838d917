/*
 * Holds one simulated mouse's state behind m_lock: its LoaderModel, its attachment (presence,
 * generation and hidraw numbers), its trace and the faults a test has set. SimHandle calls
 * ServeSet and ServeGet. Under the lock they check the handle's generation, apply refusal rules
 * and hooks, pass the report to the model, inject corruption or a lost block, record the trace and
 * count the report. They return an Outcome that SimHidSystem::Complete carries out. The Locked
 * helpers expect m_lock already held by SimHidSystem, while most public methods take the lock
 * themselves.
 */
#include "device/sim/SimMouse.h"

#include <algorithm>
#include <cstring>

#include "device/DeviceIds.h"
#include "platform/text/Text.h"

namespace device::sim {

SimMouse::SimMouse(int id, Kind kind, LoaderModel::Mode mode, const SimMouseSettings& settings)
    : m_id(id), m_kind(kind), m_model(mode), m_settings(settings) {
    // The model keeps its own copies of these values, so later changes to m_settings do not reach
    // it.
    m_model.SetLimited(settings.limited, settings.burnsDone);
    m_model.SetApplicationReportLength(settings.appReportLength);
    m_model.SetApplicationAnswer(settings.appSwitchAnswer);
    // m_latencyMs is atomic, since SimHandle loads it without m_lock, so it is set outside the
    // lock here and in SetLatencyMs.
    m_latencyMs = settings.latencyMs;
}

// Built from the id alone, so it survives restarts and needs no lock.
std::string SimMouse::PhysicalKey() const {
    return "sim-usb-port-" + std::to_string(m_id);
}

std::string SimMouse::PortPath() const {
    std::lock_guard lock(m_lock);
    return m_settings.portPath;
}

void SimMouse::SetPortPath(std::string portPath) {
    std::lock_guard lock(m_lock);
    m_settings.portPath = std::move(portPath);
}

SimMouse::Presence SimMouse::GetPresence() const {
    std::lock_guard lock(m_lock);
    return m_presence;
}

uint64_t SimMouse::Attachment() const {
    std::lock_guard lock(m_lock);
    return m_generation;
}

LoaderModel::Mode SimMouse::Mode() const {
    std::lock_guard lock(m_lock);
    return m_model.GetMode();
}

std::u16string SimMouse::DataPath() const {
    std::lock_guard lock(m_lock);
    return PathLocked(SimInterface::Data);
}

std::u16string SimMouse::CommandPath() const {
    std::lock_guard lock(m_lock);
    return PathLocked(SimInterface::Command);
}

std::u16string SimMouse::ApplicationPath() const {
    std::lock_guard lock(m_lock);
    // An Other device's single interface uses the application number, so this one path serves both
    // kinds.
    return PathLocked(m_kind == Kind::Other ? SimInterface::Other : SimInterface::Application);
}

std::vector<uint8_t> SimMouse::Memory() const {
    std::lock_guard lock(m_lock);
    return m_model.Memory();
}

std::array<uint8_t, LoaderModel::InfoBlockSize> SimMouse::InfoBlock() const {
    std::lock_guard lock(m_lock);
    return m_model.InfoBlock();
}

std::array<uint8_t, LoaderModel::BurnRecordSize> SimMouse::BurnRecord() const {
    std::lock_guard lock(m_lock);
    return m_model.BurnRecord();
}

uint32_t SimMouse::ImageChecksum(size_t length) const {
    std::lock_guard lock(m_lock);
    return m_model.ImageChecksum(length);
}

int SimMouse::EraseCount() const {
    std::lock_guard lock(m_lock);
    return m_model.EraseCount();
}

int SimMouse::BurnCount() const {
    std::lock_guard lock(m_lock);
    return m_model.BurnCount();
}

int SimMouse::ReportCount() const {
    std::lock_guard lock(m_lock);
    return m_reportCount;
}

std::vector<TraceEntry> SimMouse::Trace() const {
    std::lock_guard lock(m_lock);
    return m_trace;
}

void SimMouse::ClearTrace() {
    std::lock_guard lock(m_lock);
    m_trace.clear();
}

void SimMouse::SetTracing(bool on) {
    std::lock_guard lock(m_lock);
    m_tracing = on;
}

void SimMouse::SetVersion(uint16_t version) {
    std::lock_guard lock(m_lock);
    m_settings.version = version;
}

void SimMouse::SetLimited(bool limited, int burnsDone) {
    std::lock_guard lock(m_lock);
    m_model.SetLimited(limited, burnsDone);
}

void SimMouse::SetBurnRecord(const std::array<uint8_t, LoaderModel::BurnRecordSize>& record) {
    std::lock_guard lock(m_lock);
    m_model.SetBurnRecord(record);
}

void SimMouse::SetInfoBlock(const std::array<uint8_t, LoaderModel::InfoBlockSize>& block) {
    std::lock_guard lock(m_lock);
    m_model.SetInfoBlock(block);
}

void SimMouse::Poke(uint32_t address, std::span<const uint8_t> bytes) {
    std::lock_guard lock(m_lock);
    m_model.Poke(address, bytes);
}

void SimMouse::SetLatencyMs(int milliseconds) {
    m_latencyMs = milliseconds;
}

void SimMouse::SetReturnDelayMs(int milliseconds) {
    std::lock_guard lock(m_lock);
    m_settings.returnDelayMs = milliseconds;
}

void SimMouse::RefuseReport(char letter, int nth, FaultRepeat repeat,
                            std::optional<SimInterface> where, int error) {
    std::lock_guard lock(m_lock);
    // A new rule starts with nothing seen, not spent and with no callback. Its error is the errno
    // whose text a report refused by it receives.
    m_refusals.push_back(Rule{letter, where, nth, repeat, 0, false, nullptr, error});
}

void SimMouse::CorruptReadBack(uint32_t address, uint8_t xorMask, FaultRepeat repeat) {
    std::lock_guard lock(m_lock);
    // Only one corruption is held at a time, so a new call replaces the previous one.
    m_corruption = Corruption{address, xorMask, repeat};
}

void SimMouse::LoseBlock0Repeat(FaultRepeat repeat) {
    std::lock_guard lock(m_lock);
    m_loseBlock0Repeat = repeat;
}

void SimMouse::DisconnectAfterReports(int reports) {
    std::lock_guard lock(m_lock);
    // A negative count becomes 0, which turns the countdown off. Example: 3 makes the third live
    // report after this call, refused or not, pull the mouse.
    m_disconnectAfter = std::max(reports, 0);
}

void SimMouse::LeaveAfterErase() {
    std::lock_guard lock(m_lock);
    m_leaveAfterErase = true;
}

void SimMouse::RefuseOpen(SimInterface where, bool refuse) {
    std::lock_guard lock(m_lock);
    m_refuseOpen[static_cast<int>(where)] = refuse;
}

void SimMouse::HideIdentity(SimInterface where, bool hide) {
    std::lock_guard lock(m_lock);
    m_hideIdentity[static_cast<int>(where)] = hide;
}

void SimMouse::AtReport(char letter, int nth, std::function<void()> callback,
                        std::optional<SimInterface> where) {
    std::lock_guard lock(m_lock);
    // A hook is spent after its first match, so it fires once.
    m_hooks.push_back(Rule{letter, where, nth, FaultRepeat::Once, 0, false, std::move(callback), EPIPE});
}

// Clears faults only: memory, counters, the trace and the block-0 write count are left as they
// are.
void SimMouse::ClearFaults() {
    std::lock_guard lock(m_lock);
    m_refusals.clear();
    m_hooks.clear();
    m_corruption.reset();
    m_loseBlock0Repeat.reset();
    m_disconnectAfter = 0;
    m_leaveAfterErase = false;
    std::fill(std::begin(m_refuseOpen), std::end(m_refuseOpen), false);
    std::fill(std::begin(m_hideIdentity), std::end(m_hideIdentity), false);
}

// Both checks are needed, because a returning mouse is attached again but under a newer generation
// than the old handles hold.
bool SimMouse::LiveLocked(uint64_t generation) const {
    return m_presence == Presence::Attached && generation == m_generation;
}

bool SimMouse::MatchRules(SimInterface where, char letter, Outcome& outcome) {
    // seen counts only reports with the rule's letter and interface, and it keeps counting after
    // nth. A rule fires on its nth match and, unless spent, on every match after. Example: nth 2
    // with Once refuses only the second matching report.
    auto matches = [&](Rule& rule) {
        if (rule.spent || rule.letter != letter) return false;
        if (rule.where && *rule.where != where) return false;
        return ++rule.seen >= rule.nth;
    };
    bool refuse = false;
    // Every matching refusal is counted and may be spent, even after an earlier one has refused.
    // The last match's errno sets the error.
    for (Rule& rule : m_refusals) {
        if (!matches(rule)) continue;
        refuse = true;
        outcome.error = std::strerror(rule.error);
        if (rule.repeat == FaultRepeat::Once) rule.spent = true;
    }
    // Hooks are matched even when the report is refused. Their callbacks run only later, in
    // SimHidSystem::Complete.
    for (Rule& rule : m_hooks) {
        if (!matches(rule)) continue;
        rule.spent = true;
        outcome.callbacks.push_back(rule.callback);
    }
    return refuse;
}

void SimMouse::AfterReport(Outcome& outcome) {
    ++m_reportCount;
    // Records the generation that served this report, so Complete can tell whether the mouse has
    // left in the meantime.
    outcome.generation = m_generation;
    if (m_disconnectAfter > 0 && --m_disconnectAfter == 0) outcome.followUp = FollowUp::Pull;
}

void SimMouse::Record(SimInterface where, ReportDirection direction, std::span<const uint8_t> bytes,
                      std::span<const uint8_t> reply, bool accepted) {
    if (!m_tracing) return;
    m_trace.push_back(TraceEntry{where, direction, std::vector<uint8_t>(bytes.begin(), bytes.end()),
                                 std::vector<uint8_t>(reply.begin(), reply.end()), accepted});
}

SimMouse::Outcome SimMouse::ServeSet(SimInterface where, uint64_t generation,
                                     std::span<const uint8_t> report) {
    std::lock_guard lock(m_lock);
    Outcome outcome;
    // A report on an ended attachment is traced but not counted and causes no follow-up. live
    // stays false, so the observer never sees it.
    if (!LiveLocked(generation)) {
        Record(where, ReportDirection::Set, report, {}, false);
        outcome.error = "device gone";
        return outcome;
    }
    outcome.live = true;
    // A report shorter than two bytes gets letter '\0' and matches only rules set for that letter.
    const char letter = report.size() >= 2 ? static_cast<char>(report[1]) : '\0';
    const bool refused = MatchRules(where, letter, outcome);
    if (!refused && m_kind == Kind::Mouse) {
        // Only the data report's 'w' counts as a block write; a command-report 'w' carrying four
        // bytes does not.
        const bool dataWrite = report.size() >= 2 && report[0] == DataReportId && letter == 'w';
        uint32_t address = 0;
        // Read before the report is served, so address is where this report's bytes land.
        const bool writing = m_model.NextWriteAddress(address);
        const bool block0 = dataWrite && writing && address == 0;
        if (block0) ++m_block0Writes;
        // The first block-0 write since the last accepted ISP erase always goes through. From the
        // second on, while the fault is set, the report is acknowledged without reaching the
        // model, and Once clears the fault after one lost block.
        if (block0 && m_block0Writes >= 2 && m_loseBlock0Repeat) {
            // The loader acknowledges the report but the block never reaches flash.
            outcome.accepted = true;
            if (*m_loseBlock0Repeat == FaultRepeat::Once) m_loseBlock0Repeat.reset();
        } else {
            outcome.accepted = m_model.SetReport(report);
        }
        // The serial number sits in the information block's last two bytes, high byte first.
        constexpr uint32_t serialLow =
            LoaderModel::InfoBlockAddress + LoaderModel::InfoBlockSize - 1;
        // A command-report write carries four bytes and a data-report write carries one block.
        // Example: an accepted 'w' at 0xFF84 through the command report covers 0xFF84 to 0xFF87,
        // so it reports the serial.
        const uint32_t carried = report[0] == DataReportId ? BlockSize : 4;
        if (outcome.accepted && letter == 'w' && writing && address <= serialLow &&
            serialLow < address + carried) {
            const auto info = m_model.InfoBlock();
            outcome.serialWritten = static_cast<uint16_t>(info[6] << 8 | info[7]);
        }
        // Only an accepted erase in ISP mode resets the block-0 count and fires a pending
        // LeaveAfterErase, which is one-shot.
        if (outcome.accepted && letter == 'E' && m_model.GetMode() == LoaderModel::Mode::Isp) {
            m_block0Writes = 0;
            if (m_leaveAfterErase) {
                m_leaveAfterErase = false;
                outcome.followUp = FollowUp::Restart;
            }
        }
        // Polled after every served Set, so an accepted 'u' restarts the mouse once this report is
        // done.
        if (m_model.TakeLeaveRequest()) outcome.followUp = FollowUp::Restart;
    }
    // The loader stalls a request it does not take, as the kernel reports it.
    if (!outcome.accepted && outcome.error.empty()) outcome.error = std::strerror(EPIPE);
    Record(where, ReportDirection::Set, report, {}, outcome.accepted);
    // Saved because AfterReport may overwrite it with Pull when the disconnect countdown ends on
    // this report.
    const FollowUp restart = outcome.followUp;
    AfterReport(outcome);
    // A restart wins over a pull planned for the same report: the mouse is gone either way.
    if (restart == FollowUp::Restart) outcome.followUp = FollowUp::Restart;
    return outcome;
}

SimMouse::Outcome SimMouse::ServeGet(SimInterface where, uint64_t generation,
                                     std::span<uint8_t> report) {
    std::lock_guard lock(m_lock);
    Outcome outcome;
    // Copied before GetReport overwrites the buffer, so the trace keeps the request as it was
    // handed over.
    const std::vector<uint8_t> request(report.begin(), report.end());
    if (!LiveLocked(generation)) {
        Record(where, ReportDirection::Get, request, {}, false);
        outcome.error = "device gone";
        return outcome;
    }
    // Every Get is matched as letter 'r', since a Get carries only its report id.
    const bool refused = MatchRules(where, 'r', outcome);
    if (!refused && m_kind == Kind::Mouse) {
        uint32_t address = 0;
        // Captured before the Get is served. It is false when no read is open, which skips
        // corruption.
        const bool reading = m_model.NextReadAddress(address);
        outcome.accepted = m_model.GetReport(report);
        if (outcome.accepted && reading && m_corruption && report.size() > 2 &&
            m_model.GetMode() == LoaderModel::Mode::Isp) {
            // Only bytes 2.. of a reply carry memory; how many depends on the report id.
            const size_t answer = report[0] == DataReportId ? BlockSize : 4;
            // A buffer shorter than the answer receives it cut, so only bytes it actually holds
            // can be corrupted. Example: a command-report read at 0x1000 with target 0x1002 flips
            // report[4].
            const size_t carried = std::min(answer, report.size() - 2);
            const uint32_t target = m_corruption->address;
            if (target >= address && target < address + carried) {
                report[2 + (target - address)] ^= m_corruption->xorMask;
                if (m_corruption->repeat == FaultRepeat::Once) m_corruption.reset();
            }
        }
    }
    if (!outcome.accepted && outcome.error.empty()) outcome.error = std::strerror(EPIPE);
    // A refused Get records an empty reply.
    Record(where, ReportDirection::Get, request,
           outcome.accepted ? std::span<const uint8_t>(report) : std::span<const uint8_t>(),
           outcome.accepted);
    // Gets count towards the disconnect countdown too, so a read can be the report that pulls the
    // mouse.
    AfterReport(outcome);
    return outcome;
}

std::u16string SimMouse::PathLocked(SimInterface where) const {
    if (m_presence != Presence::Attached) return {};
    int number = -1;
    switch (where) {
        case SimInterface::Data:
            number = m_dataNumber;
            break;
        case SimInterface::Command:
            number = m_commandNumber;
            break;
        case SimInterface::Application:
        case SimInterface::Other:
            number = m_appNumber;
            break;
    }
    // -1 means the interface does not exist in the current mode, as left by DetachLocked.
    if (number < 0) return {};
    return text::FromUtf8("/dev/sim/hidraw" + std::to_string(number));
}

std::vector<SimInterface> SimMouse::InterfacesLocked() const {
    if (m_kind == Kind::Other) return {SimInterface::Other};
    // This order puts the data interface first, both in listings and in number allocation.
    if (m_model.GetMode() == LoaderModel::Mode::Application) return {SimInterface::Application};
    return {SimInterface::Data, SimInterface::Command};
}

HidAttributes SimMouse::AttributesLocked(SimInterface where) const {
    switch (where) {
        case SimInterface::Data:
        case SimInterface::Command:
            return {IspVendorId, IspProductId, m_settings.version};
        case SimInterface::Application:
            return {AppModeVendorId, AppModeProductId, m_settings.appVersion};
        case SimInterface::Other:
            break;
    }
    return m_otherAttributes;
}

HidCaps SimMouse::CapsLocked(SimInterface where) const {
    switch (where) {
        case SimInterface::Data:
            return {VendorUsagePage, m_settings.dataReportLength};
        case SimInterface::Command:
            return {VendorUsagePage, m_settings.commandReportLength};
        case SimInterface::Application:
            return {VendorUsagePage, m_settings.appReportLength};
        case SimInterface::Other:
            break;
    }
    return m_otherCaps;
}

}  // namespace device::sim

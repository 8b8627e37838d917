#include "VirtualMouse.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "EventLog.h"
#include "device/DeviceIds.h"
#include "device/LoaderDescriptors.h"

namespace uhidmice {

namespace {

constexpr uint16_t LoaderVersion = 0x0102;
constexpr uint16_t ProductFirmwareVersion = 0x0001;
// The product firmware's one feature report: id 5 and eight bytes.
constexpr size_t ApplicationReportLength = 9;
// The image the tool burns, 23 blocks of 512 bytes: what the summary's checksum covers.
constexpr size_t BurnedImageLength = 11776;
// After an accepted erase, a mouse told to restart does so this much later.
constexpr std::chrono::milliseconds RestartAfterErase{2300};
// How often a mouse coming back at once looks whether the kernel is done.
constexpr std::chrono::milliseconds KernelPoll{2};
// The class link of a new hidraw node appears a moment before the kernel announces the node;
// a held tool is continued only after this, so it finds the announcements waiting.
constexpr std::chrono::milliseconds AnnounceMargin{50};

// The whole answer to a Get of reportId; 0 for a report the mouse does not have.
size_t AnswerLength(device::sim::LoaderModel::Mode mode, uint8_t reportId) {
    if (mode == device::sim::LoaderModel::Mode::Application) return ApplicationReportLength;
    if (reportId == CommandReportId) return CommandReportLength;
    if (reportId == DataReportId) return DataReportLength;
    return 0;
}

}  // namespace

VirtualMouse::VirtualMouse(const MouseSettings& settings, DeviceCloser& closer)
    : m_settings(settings),
      m_closer(closer),
      m_model(settings.applicationMode ? device::sim::LoaderModel::Mode::Application
                                       : device::sim::LoaderModel::Mode::Isp) {
    m_model.SetApplicationReportLength(ApplicationReportLength);
}

VirtualMouse::~VirtualMouse() {
    Release();
}

std::string VirtualMouse::Phys() const {
    char phys[32];
    std::snprintf(phys, sizeof phys, "uhid-mice/port%02d", m_settings.port);
    return phys;
}

std::string VirtualMouse::NodeNames(size_t& count) const {
    namespace fs = std::filesystem;
    const std::string wanted = "HID_PHYS=" + Phys() + "\n";
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/hidraw", error)) {
        std::ifstream in(entry.path() / "device" / "uevent");
        const std::string uevent((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        if (uevent.find(wanted) != std::string::npos) {
            names.push_back(entry.path().filename().string());
        }
    }
    // hidraw2 before hidraw10.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    count = names.size();
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : "+") + name;
    return joined.empty() ? "none" : joined;
}

bool VirtualMouse::PlugIn(std::string& error) {
    Unplug();
    UhidIdentity identity;
    identity.phys = Phys();
    identity.uniq = identity.phys.substr(identity.phys.find('/') + 1);
    std::vector<UhidIdentity> interfaces;
    if (m_model.GetMode() == device::sim::LoaderModel::Mode::Application) {
        identity.name = "uhid-mice product firmware";
        identity.vendor = AppModeVendorId;
        identity.product = AppModeProductId;
        identity.version = ProductFirmwareVersion;
        identity.reportDescriptor = device::AppModeReportDescriptor;
        interfaces.push_back(identity);
    } else {
        identity.vendor = IspVendorId;
        identity.product = IspProductId;
        identity.version = LoaderVersion;
        identity.name = "uhid-mice loader data";
        identity.reportDescriptor = device::IspDataReportDescriptor;
        interfaces.push_back(identity);
        identity.name = "uhid-mice loader command";
        identity.reportDescriptor = device::IspCommandReportDescriptor;
        interfaces.push_back(identity);
    }
    for (const UhidIdentity& each : interfaces) {
        auto device = UhidDevice::Create(each, error);
        if (!device) {
            Unplug();
            return false;
        }
        m_devices.push_back(std::move(device));
    }
    m_erasesAtPlug = m_model.EraseCount();
    m_burnsAtPlug = m_model.BurnCount();
    if (m_settings.replugAfter && m_leaves == 0 && !m_replugAt) {
        m_replugAt = Clock::now() + *m_settings.replugAfter;
    }
    return true;
}

void VirtualMouse::Unplug() {
    if (!m_devices.empty()) m_unplugging = m_closer.Unplug(std::move(m_devices));
    m_devices.clear();
    // A restart forgets open transfers, as the loader's reset does; memory stays.
    m_model.Reset();
}

void VirtualMouse::Leave(Clock::time_point now) {
    ++m_leaves;
    if (AwayAtOnce()) {
        size_t count = 0;
        m_nodesBefore = NodeNames(count);
        if (m_settings.holdDuringReplug > 0 && kill(m_settings.holdDuringReplug, SIGSTOP) == 0) {
            m_holding = true;
        }
    }
    Unplug();
    m_returnAt = now + m_settings.awayTime;
}

void VirtualMouse::Release() {
    if (!m_holding) return;
    m_holding = false;
    kill(m_settings.holdDuringReplug, SIGCONT);
}

std::vector<int> VirtualMouse::Fds() const {
    std::vector<int> fds;
    for (const auto& device : m_devices) fds.push_back(device->Fd());
    return fds;
}

bool VirtualMouse::HandleEvent(int fd, bool& devicesChanged, std::string& error) {
    devicesChanged = false;
    UhidDevice* device = nullptr;
    for (const auto& each : m_devices) {
        if (each->Fd() == fd) device = each.get();
    }
    if (!device) return true;  // left since the caller polled

    auto event = std::make_unique<uhid_event>();
    if (!device->ReadEvent(*event)) {
        error = "reading a uhid event failed";
        return false;
    }
    bool replied = true;
    if (m_silent && (event->type == UHID_GET_REPORT || event->type == UHID_SET_REPORT)) {
        // Taken from the queue, never answered: the kernel fails the request after its timeout.
    } else if (event->type == UHID_GET_REPORT) {
        const uhid_get_report_req& request = event->u.get_report;
        // The kernel does not say how long the caller's buffer is: answer with the whole
        // report, which the kernel cuts to the caller's buffer.
        const size_t length = AnswerLength(m_model.GetMode(), request.rnum);
        std::vector<uint8_t> report(length, 0);
        bool accepted = request.rtype == UHID_FEATURE_REPORT && length > 0;
        if (accepted) {
            report[0] = request.rnum;
            accepted = m_model.GetReport(report);
            if (accepted && request.rnum == DataReportId) ++m_dataReads;
        }
        replied = device->ReplyGetReport(request.id, accepted, report);
    } else if (event->type == UHID_SET_REPORT) {
        const uhid_set_report_req& request = event->u.set_report;
        const size_t size = std::min<size_t>(request.size, sizeof request.data);
        const std::span<const uint8_t> report(request.data, size);
        const bool accepted = request.rtype == UHID_FEATURE_REPORT && m_model.SetReport(report);
        replied = device->ReplySetReport(request.id, accepted);
        if (accepted && m_settings.restartAfterErase && !m_restarted && report.size() >= 2 &&
            report[0] == CommandReportId && report[1] == 'E') {
            // The loader restarts on its own once the erase is done, whether or not anyone
            // still holds its nodes open: the tool's 2 s wait after the erase is over by then.
            m_restartAt = Clock::now() + RestartAfterErase;
        }
        if (accepted && report.size() >= 2 && report[0] == DataReportId && report[1] == 'w') {
            ++m_dataWrites;
            if (m_dataWrites == m_settings.pullAfterDataWrites) {
                PrintEvent("pulled mouse %d after %d data reports", Number(), m_dataWrites);
                Unplug();
                m_pulled = true;
                devicesChanged = true;
                return replied;
            }
            if (m_dataWrites == m_settings.muteAfterDataWrites) {
                PrintEvent("mouse %d answers nothing after %d data reports", Number(),
                           m_dataWrites);
                m_silent = true;
            }
        }
        if (m_model.TakeLeaveRequest()) {
            // The product firmware restarts into its loader: gone now, back in ISP mode soon.
            m_model.EnterIsp();
            m_switched = true;
            Leave(Clock::now());
            devicesChanged = true;
        }
    }
    // Start, stop, open and output events need no answer.
    if (!replied) error = "a uhid reply was refused";
    return replied;
}

std::optional<VirtualMouse::Clock::time_point> VirtualMouse::Deadline() const {
    std::optional<Clock::time_point> deadline;
    auto consider = [&deadline](Clock::time_point at) {
        deadline = std::min(deadline.value_or(at), at);
    };
    if (m_replugAt) consider(*m_replugAt);
    if (m_restartAt) consider(*m_restartAt);
    if (m_returnAt) {
        const bool kernelBusy = m_unplugging && m_unplugging->load() > 0;
        consider(AwayAtOnce() && kernelBusy ? Clock::now() + KernelPoll : *m_returnAt);
    }
    if (m_awaitingNodes) consider(Clock::now() + KernelPoll);
    if (m_releaseAt) consider(*m_releaseAt);
    return deadline;
}

bool VirtualMouse::OnTime(Clock::time_point now, std::string& error) {
    if (m_restartAt && now >= *m_restartAt && !m_devices.empty()) {
        m_restartAt.reset();
        m_restarted = true;
        // Burned since (a single-stage run): nothing to restart for.
        if (m_model.BurnCount() == m_burnsAtPlug) {
            PrintEvent("mouse %d restarts after its erase", Number());
            Leave(now);
            return true;
        }
    }
    if (m_replugAt && now >= *m_replugAt && !m_devices.empty()) {
        m_replugAt.reset();
        PrintEvent("pulled mouse %d, to be plugged in again", Number());
        Leave(now);
        return true;
    }
    if (m_returnAt && now >= *m_returnAt) {
        // Back at once means after the kernel let go of the old nodes, so their names are free.
        if (AwayAtOnce() && m_unplugging && m_unplugging->load() > 0) return true;
        m_returnAt.reset();
        if (!PlugIn(error)) return false;
        m_awaitingNodes = AwayAtOnce();
        PrintEvent(
            "mouse %d is back%s", Number(),
            m_model.GetMode() == device::sim::LoaderModel::Mode::Isp ? " in its loader" : "");
        return true;
    }
    if (m_awaitingNodes) {
        size_t count = 0;
        const std::string nodes = NodeNames(count);
        if (count < m_devices.size()) return true;
        m_awaitingNodes = false;
        PrintEvent("mouse %d back at once: nodes %s, before %s", Number(), nodes.c_str(),
                   m_nodesBefore.c_str());
        if (m_holding) m_releaseAt = now + AnnounceMargin;
        return true;
    }
    if (m_releaseAt && now >= *m_releaseAt) {
        m_releaseAt.reset();
        Release();
    }
    return true;
}

std::string VirtualMouse::Summary() const {
    auto yesNo = [](bool value) { return value ? "yes" : "no"; };
    auto hex = [](uint32_t value, int digits) {
        char text[16];
        std::snprintf(text, sizeof text, "%0*x", digits, value);
        return std::string(text);
    };
    std::string summary = "mouse " + std::to_string(Number());
    summary += m_model.GetMode() == device::sim::LoaderModel::Mode::Isp ? " mode=isp" : " mode=app";
    summary += " state=";
    summary += m_pulled ? "pulled" : m_silent ? "silent" : m_devices.empty() ? "away" : "present";
    summary += std::string(" switched=") + yesNo(m_switched);
    summary += " erases=" + std::to_string(m_model.EraseCount());
    summary += " burns=" + std::to_string(m_model.BurnCount());
    summary += std::string(" closed=") + yesNo(m_model.Closed());
    summary += " written=" + std::to_string(m_dataWrites);
    summary += " read=" + std::to_string(m_dataReads);
    summary += " info=";
    for (uint8_t byte : m_model.InfoBlock()) summary += hex(byte, 2) + ":";
    summary.pop_back();
    summary += " crc=" + hex(m_model.ImageChecksum(BurnedImageLength), 8);
    summary += " port=" + std::to_string(m_settings.port);
    summary += " leaves=" + std::to_string(m_leaves);
    return summary;
}

}  // namespace uhidmice

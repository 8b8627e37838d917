#include "VirtualMouse.h"

#include <algorithm>
#include <cstdio>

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

std::string VirtualMouse::Phys() const {
    char phys[32];
    std::snprintf(phys, sizeof phys, "uhid-mice/mouse%02d", m_settings.number);
    return phys;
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
    return true;
}

void VirtualMouse::Unplug() {
    m_closer.Unplug(std::move(m_devices));
    m_devices.clear();
    // A restart forgets open transfers, as the loader's reset does; memory stays.
    m_model.Reset();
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
    if (event->type == UHID_GET_REPORT) {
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
        if (accepted && report.size() >= 2 && report[0] == DataReportId && report[1] == 'w') {
            ++m_dataWrites;
            if (m_dataWrites == m_settings.pullAfterDataWrites) {
                std::printf("event: pulled mouse %d after %d data reports\n", Number(),
                            m_dataWrites);
                std::fflush(stdout);
                Unplug();
                m_pulled = true;
                devicesChanged = true;
                return replied;
            }
        }
        if (m_model.TakeLeaveRequest()) {
            // The product firmware restarts into its loader: gone now, back in ISP mode soon.
            Unplug();
            m_model.EnterIsp();
            m_switched = true;
            m_returnAt = Clock::now() + m_settings.restartDelay;
            devicesChanged = true;
        }
    }
    // Start, stop, open, close and output events need no answer.
    if (!replied) error = "a uhid reply was refused";
    return replied;
}

bool VirtualMouse::OnTime(Clock::time_point now, std::string& error) {
    if (!m_returnAt || now < *m_returnAt) return true;
    m_returnAt.reset();
    if (!PlugIn(error)) return false;
    std::printf("event: mouse %d is back in its loader\n", Number());
    std::fflush(stdout);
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
    summary += m_pulled ? "pulled" : m_devices.empty() ? "away" : "present";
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
    return summary;
}

}  // namespace uhidmice

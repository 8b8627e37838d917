/*
 * Runs one simulated mouse as a real USB gadget through configfs and FunctionFS, so the host sees
 * it on a UDC port. Create builds the configfs tree and mounts FunctionFS; Describe writes the
 * descriptors and ids for the model's current mode; Bind and Unbind attach and detach the gadget.
 * Start runs a thread that plugs in the mouse, times replugs, restarts and returns, and answers
 * every endpoint 0 request from the shared LoaderModel. m_lock guards the model, counters and
 * flags that Summary and Failed read from other threads. Stop must end that thread before Teardown
 * closes and removes what Create made.
 */
#include "GadgetMouse.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "EventLog.h"
#include "FfsDescriptors.h"
#include "device/DeviceIds.h"
#include "device/LoaderDescriptors.h"

namespace gadgetmice {

namespace {

using device::sim::LoaderModel;
using uhidmice::PrintEvent;

constexpr const char* GadgetRoot = "/sys/kernel/config/usb_gadget";
constexpr uint16_t LoaderVersion = 0x0102;
constexpr uint16_t ProductFirmwareVersion = 0x0001;
constexpr size_t ApplicationReportLength = 9;
constexpr size_t BurnedImageLength = 11776;  // what the summary's checksum covers

// HID class requests and descriptor types.
constexpr uint8_t HidGetReport = 0x01;
constexpr uint8_t HidSetReport = 0x09;
constexpr uint8_t HidSetIdle = 0x0A;
constexpr uint8_t HidDescriptorType = 0x21;
constexpr uint8_t ReportDescriptorType = 0x22;
constexpr uint8_t FeatureReport = 0x03;

// Opens, writes the whole text in one write and closes. errno is saved before close, which may
// change it. A short write counts as a failure.
bool WriteText(const std::string& path, const std::string& text, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const ssize_t written = write(fd, text.data(), text.size());
    const int saved = errno;
    close(fd);
    if (written != static_cast<ssize_t>(text.size())) {
        error = path + " <- '" + text + "': " + std::strerror(saved);
        return false;
    }
    return true;
}

// Formats as configfs expects ids: 0x1a2b gives "0x1a2b" and 5 gives "0x0005".
std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// The order is the interface order: in ISP mode interface 0 is the data interface and interface 1
// the command interface. HandleSetup indexes this list by wIndex.
std::vector<std::span<const uint8_t>> ReportDescriptors(LoaderModel::Mode mode) {
    if (mode == LoaderModel::Mode::Application) return {device::AppModeReportDescriptor};
    return {device::IspDataReportDescriptor, device::IspCommandReportDescriptor};
}

// Used only to decide whether a GET_REPORT is served. In application mode every report id passes;
// in ISP mode unknown ids give 0, and the request is stalled.
size_t AnswerLength(LoaderModel::Mode mode, uint8_t reportId) {
    if (mode == LoaderModel::Mode::Application) return ApplicationReportLength;
    if (reportId == CommandReportId) return CommandReportLength;
    if (reportId == DataReportId) return DataReportLength;
    return 0;
}

}  // namespace

// The application report length given to the model matches what AnswerLength gives for application
// mode. The eventfd is what Stop signals to wake the thread's poll.
GadgetMouse::GadgetMouse(GadgetSettings settings)
    : m_settings(std::move(settings)),
      m_model(m_settings.applicationMode ? LoaderModel::Mode::Application : LoaderModel::Mode::Isp) {
    m_model.SetApplicationReportLength(ApplicationReportLength);
    const std::string name = "mouse" + std::to_string(m_settings.number);
    m_gadgetDir = std::string(GadgetRoot) + "/" + name;
    m_ffsDir = "/tmp/ffs/" + name;
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// The thread is joined first, so it no longer uses ep0 or the model while Teardown closes and
// removes them.
GadgetMouse::~GadgetMouse() {
    Stop();
    Teardown();
    if (m_stopFd >= 0) close(m_stopFd);
}

bool GadgetMouse::Create(std::string& error) {
    namespace fs = std::filesystem;
    const std::string name = "mouse" + std::to_string(m_settings.number);
    std::error_code ec;
    fs::create_directories(m_gadgetDir + "/strings/0x409", ec);
    fs::create_directories(m_gadgetDir + "/configs/c.1/strings/0x409", ec);
    fs::create_directories(m_gadgetDir + "/functions/ffs." + name, ec);
    if (ec) {
        error = m_gadgetDir + ": " + ec.message();
        return false;
    }
    // Set before the writes below, so Teardown also removes a tree that was only half filled in.
    m_created = true;
    if (!WriteText(m_gadgetDir + "/bcdUSB", "0x0200", error) ||
        !WriteText(m_gadgetDir + "/strings/0x409/manufacturer", "usb-gadget-mice", error) ||
        !WriteText(m_gadgetDir + "/strings/0x409/product", "virtual mouse " + name, error) ||
        !WriteText(m_gadgetDir + "/strings/0x409/serialnumber", name, error) ||
        !WriteText(m_gadgetDir + "/configs/c.1/MaxPower", "100", error)) {
        return false;
    }
    fs::create_directory_symlink(m_gadgetDir + "/functions/ffs." + name,
                                 m_gadgetDir + "/configs/c.1/ffs." + name, ec);
    if (ec) {
        error = "linking the function into the configuration: " + ec.message();
        return false;
    }
    fs::create_directories(m_ffsDir, ec);
    // The mount source must be the function instance name after "ffs.", which is how FunctionFS
    // ties this mount to that function.
    if (mount(name.c_str(), m_ffsDir.c_str(), "functionfs", 0, nullptr) != 0) {
        error = "mounting functionfs " + name + ": " + std::strerror(errno);
        return false;
    }
    // Set only after a successful mount, so Teardown unmounts only what was mounted.
    m_mounted = true;
    return true;
}

bool GadgetMouse::Describe(std::string& error) {
    // FunctionFS takes descriptors once per opening of ep0: a mouse that changes what it is
    // closes it (with the gadget unbound) and starts afresh.
    if (m_ep0 >= 0) close(m_ep0);
    m_ep0 = open((m_ffsDir + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (m_ep0 < 0) {
        error = m_ffsDir + "/ep0: " + std::strerror(errno);
        return false;
    }
    const auto mode = m_model.GetMode();
    const std::vector<uint8_t> descriptors = FunctionDescriptors(ReportDescriptors(mode));
    const std::vector<uint8_t> strings = FunctionStrings();
    // The descriptors must come before the string table. The ep0 files only become usable once
    // both are written.
    if (write(m_ep0, descriptors.data(), descriptors.size()) !=
            static_cast<ssize_t>(descriptors.size()) ||
        write(m_ep0, strings.data(), strings.size()) != static_cast<ssize_t>(strings.size())) {
        error = "FunctionFS refused the descriptors: " + std::string(std::strerror(errno));
        return false;
    }
    // The ids follow the mode, so a mouse that switched to ISP reports the loader's vendor,
    // product and version on its next bind.
    const bool isp = mode == LoaderModel::Mode::Isp;
    return WriteText(m_gadgetDir + "/idVendor", Hex4(isp ? IspVendorId : AppModeVendorId), error) &&
           WriteText(m_gadgetDir + "/idProduct", Hex4(isp ? IspProductId : AppModeProductId),
                     error) &&
           WriteText(m_gadgetDir + "/bcdDevice", Hex4(isp ? LoaderVersion : ProductFirmwareVersion),
                     error);
}

bool GadgetMouse::Bind(std::string& error) {
    // Writing a UDC name binds the gadget, and the host then enumerates it. m_bound is set under
    // the lock because Summary reads it from another thread.
    if (!WriteText(m_gadgetDir + "/UDC", m_settings.udc, error)) return false;
    std::lock_guard guard(m_lock);
    m_bound = true;
    return true;
}

void GadgetMouse::Unbind() {
    std::string error;
    // The host sees the device leave its port, as when it is pulled out.
    if (!WriteText(m_gadgetDir + "/UDC", "\n", error)) {
        std::fprintf(stderr, "usb-gadget-mice: mouse %d: %s\n", m_settings.number, error.c_str());
    }
    std::lock_guard guard(m_lock);
    m_bound = false;
}

void GadgetMouse::Start(Clock::time_point plugAt, std::function<bool()> mayPlug) {
    // The thread uses this object until Stop joins it; the destructor calls Stop, so the mouse
    // must not be destroyed any other way while the thread runs. mayPlug is called on this thread
    // on every pass while the mouse is not yet plugged.
    m_thread = std::thread([this, plugAt, mayPlug = std::move(mayPlug)] { Run(plugAt, mayPlug); });
}

void GadgetMouse::Stop() {
    if (!m_thread.joinable()) return;
    const uint64_t one = 1;
    // Any count makes the eventfd readable. The thread sees that on its first descriptor and
    // returns.
    [[maybe_unused]] const ssize_t written = write(m_stopFd, &one, sizeof one);
    m_thread.join();
}

void GadgetMouse::Fail(const std::string& error) {
    std::lock_guard guard(m_lock);
    // Only the first error is kept. Later ones are often consequences of it.
    if (m_error.empty()) m_error = error;
}

bool GadgetMouse::Failed(std::string& error) {
    std::lock_guard guard(m_lock);
    error = m_error;
    return !m_error.empty();
}

void GadgetMouse::Run(Clock::time_point plugAt, std::function<bool()> mayPlug) {
    bool plugged = false;
    for (;;) {
        const Clock::time_point now = Clock::now();
        std::string error;
        // Plugging happens once. Describe opens ep0 and writes the descriptors before Bind, so the
        // host finds a described function when it enumerates.
        if (!plugged && now >= plugAt && mayPlug()) {
            if (!Describe(error) || !Bind(error)) {
                Fail(error);
                return;
            }
            plugged = true;
            PrintEvent("plugged mouse %d", m_settings.number);
            if (m_settings.replugAfter) m_replugAt = now + *m_settings.replugAfter;
        }
        if (m_replugAt && now >= *m_replugAt) {
            m_replugAt.reset();
            PrintEvent("mouse %d pulled out, to be plugged in again", m_settings.number);
            Unbind();
            {
                std::lock_guard guard(m_lock);
                ++m_leaves;
                // The model restarts while the gadget is unbound, and the counters change under
                // the lock that Summary takes.
                m_model.Reset();
            }
            m_returnAt = now + m_settings.awayTime;
        }
        if (m_leaveAt && now >= *m_leaveAt) {
            m_leaveAt.reset();
            PrintEvent("mouse %d restarts after its erase", m_settings.number);
            Unbind();
            {
                std::lock_guard guard(m_lock);
                ++m_leaves;
                m_model.Reset();
            }
            m_returnAt = now + m_settings.awayTime;
        }
        // The return only binds again. ep0 stays described as it was, or as AfterSet redescribed
        // it after a switch.
        if (m_returnAt && now >= *m_returnAt) {
            m_returnAt.reset();
            if (!Bind(error)) {
                Fail(error);
                return;
            }
            PrintEvent("mouse %d is back", m_settings.number);
        }

        std::optional<Clock::time_point> wake;
        for (const auto& deadline : {m_replugAt, m_leaveAt, m_returnAt}) {
            if (deadline) wake = std::min(wake.value_or(*deadline), *deadline);
        }
        if (!plugged) {
            // Held back mice look again every 50 ms whether they may go.
            wake = std::min(wake.value_or(plugAt), std::max(plugAt, now + std::chrono::milliseconds(50)));
        }
        bool serve;
        {
            std::lock_guard guard(m_lock);
            serve = m_ep0 >= 0 && !m_silent && !m_pulled;
        }
        // poll ignores a negative descriptor, so a silent or pulled mouse leaves the host's
        // requests pending. Only stopping and timeouts wake it.
        pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {serve ? m_ep0 : -1, POLLIN, 0}};
        int timeoutMs = -1;
        // The timeout is rounded up so the loop never wakes just before a deadline: 12.3 ms left
        // gives 13. A deadline already past gives 0, and no deadline gives -1, which blocks until
        // stop or an ep0 event.
        if (wake) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
            timeoutMs = static_cast<int>(std::max<decltype(left)>(left, 0));
        }
        // EINTR just starts another pass, with fresh deadlines.
        if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR) {
            Fail(std::string("poll: ") + std::strerror(errno));
            return;
        }
        // Any event on the stop descriptor ends the thread, even an error condition.
        if (fds[0].revents != 0) return;
        if (fds[1].revents & POLLIN) ServeEndpoint0();
    }
}

void GadgetMouse::ServeEndpoint0() {
    usb_functionfs_event event{};
    const ssize_t got = read(m_ep0, &event, sizeof event);
    // EIDRM: the host gave up a request before it was answered and sent another.
    if (got != static_cast<ssize_t>(sizeof event)) return;
    // Bind, enable, suspend and the other FunctionFS events are read and dropped. Only setup
    // packets need an answer.
    if (event.type == FUNCTIONFS_SETUP) {
        HandleSetup(reinterpret_cast<const uint8_t*>(&event.u.setup));
    }
}

void GadgetMouse::HandleSetup(const uint8_t* setup) {
    const uint8_t requestType = setup[0];
    const uint8_t request = setup[1];
    // The setup fields are little-endian. wValue 0x0302 means report type 3 (feature) in the high
    // byte and report id 2 in the low byte.
    const uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
    const uint16_t index = static_cast<uint16_t>(setup[4] | setup[5] << 8);
    const uint16_t length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
    const bool in = (requestType & USB_DIR_IN) != 0;
    const uint8_t kind = requestType & USB_TYPE_MASK;
    auto stall = [this, in] {
        // FunctionFS stalls a pending request when ep0 is used against its direction.
        uint8_t none = 0;
        if (in) {
            [[maybe_unused]] const ssize_t r = read(m_ep0, &none, 0);
        } else {
            [[maybe_unused]] const ssize_t w = write(m_ep0, &none, 0);
        }
    };
    // Never sends more than the host asked for. A host asking 255 bytes of a 40-byte descriptor
    // gets 40, and one asking 9 of it gets 9.
    auto answer = [this, length](std::span<const uint8_t> bytes) {
        const size_t size = std::min<size_t>(bytes.size(), length);
        [[maybe_unused]] const ssize_t w = write(m_ep0, bytes.data(), size);
    };

    LoaderModel::Mode mode;
    {
        std::lock_guard guard(m_lock);
        mode = m_model.GetMode();
    }
    // Looked up again for each request, because the mode changes when the product firmware
    // restarts into its loader.
    const auto descriptors = ReportDescriptors(mode);

    if (kind == USB_TYPE_STANDARD && request == USB_REQ_GET_DESCRIPTOR && in) {
        // The host's HID driver asks each interface for its report descriptor.
        if (index >= descriptors.size()) return stall();
        if (value >> 8 == ReportDescriptorType) return answer(descriptors[index]);
        if (value >> 8 == HidDescriptorType) {
            // The same HID class descriptor that FunctionDescriptors puts into the configuration,
            // with the report descriptor's length in little-endian.
            const uint8_t hid[9] = {9,    HidDescriptorType, 0x11, 0x01, 0, 1, ReportDescriptorType,
                                    static_cast<uint8_t>(descriptors[index].size() & 0xFF),
                                    static_cast<uint8_t>(descriptors[index].size() >> 8)};
            return answer(hid);
        }
        return stall();
    }
    if (kind == USB_TYPE_CLASS && request == HidGetReport && in) {
        const uint8_t reportId = static_cast<uint8_t>(value & 0xFF);
        // The buffer has the length the host asked for, and the model fills it after report[0] is
        // set to the requested id. A zero-length request is refused.
        std::vector<uint8_t> report(length, 0);
        bool accepted = value >> 8 == FeatureReport && !report.empty() &&
                        AnswerLength(mode, reportId) > 0;
        if (accepted) {
            report[0] = reportId;
            std::lock_guard guard(m_lock);
            accepted = m_model.GetReport(report);
            if (accepted && reportId == DataReportId) ++m_dataReads;
        }
        if (!accepted) return stall();
        return answer(report);
    }
    if (kind == USB_TYPE_CLASS && request == HidSetReport && !in) {
        std::vector<uint8_t> report(length, 0);
        // The data stage must be read to complete the request. A short read means it was cancelled
        // and nothing reaches the model.
        const ssize_t got = read(m_ep0, report.data(), report.size());
        if (got != static_cast<ssize_t>(report.size())) return;  // the host gave up
        // The data stage is over and acknowledged: a report the loader refuses can no longer
        // be stalled; it is counted, and the tool finds out from the next answer.
        bool accepted = value >> 8 == FeatureReport;
        {
            std::lock_guard guard(m_lock);
            accepted = accepted && m_model.SetReport(report);
            if (!accepted) ++m_refusedSets;
        }
        // AfterSet runs for refused reports too, so it can still record an erase count.
        return AfterSet(report, accepted);
    }
    if (kind == USB_TYPE_CLASS && request == HidSetIdle && !in && length == 0) {
        uint8_t none = 0;
        // Reading zero bytes on an OUT request acknowledges it, so SET_IDLE succeeds without
        // changing anything.
        [[maybe_unused]] const ssize_t r = read(m_ep0, &none, 0);  // the status stage
        return;
    }
    // Any other request is stalled, in the direction of its own data stage.
    stall();
}

void GadgetMouse::AfterSet(std::span<const uint8_t> report, bool accepted) {
    const Clock::time_point now = Clock::now();
    std::unique_lock guard(m_lock);
    // Latched: once erased, the mouse stays marked erased, even across model resets.
    if (m_model.EraseCount() > 0) m_erased = true;
    // The restart is scheduled only for an accepted 'E' that leaves the model at exactly one
    // erase. It is never scheduled after the mouse has already left once or while another restart
    // is pending.
    if (accepted && m_settings.restartAfterErase && m_leaves == 0 && !m_leaveAt &&
        m_model.EraseCount() == 1 && report.size() >= 2 && report[1] == 'E') {
        m_leaveAt = now + *m_settings.restartAfterErase;
    }
    if (accepted && report.size() >= 2 && report[0] == DataReportId && report[1] == 'w') {
        ++m_dataWrites;
        // Equality on a count that is at least 1 here, so a setting of 0 never fires. With 3, the
        // third accepted 'w' data report unbinds the mouse.
        if (m_dataWrites == m_settings.pullAfterDataWrites) {
            m_pulled = true;
            // Unbind takes m_lock itself, so the lock must be released first or this thread would
            // deadlock on it.
            guard.unlock();
            PrintEvent("pulled mouse %d after %d data reports", m_settings.number,
                       m_settings.pullAfterDataWrites);
            Unbind();
            return;
        }
        if (m_dataWrites == m_settings.muteAfterDataWrites) {
            // From here on endpoint 0 is not served at all: every request the host sends
            // waits for its own timeout.
            m_silent = true;
            m_silentNow = true;
            guard.unlock();
            PrintEvent("mouse %d answers nothing after %d data reports", m_settings.number,
                       m_settings.muteAfterDataWrites);
            return;
        }
    }
    // A leave request is taken once, so a later report does not switch again.
    if (m_model.TakeLeaveRequest()) {
        // The product firmware restarts into its loader: gone now, back as a boot loader
        // with its own ids and two interfaces.
        m_model.EnterIsp();
        m_switched = true;
        ++m_leaves;
        guard.unlock();
        // The gadget is unbound before Describe reopens ep0, as FunctionFS requires for new
        // descriptors. Run's return branch then binds it with the ISP ids and both interfaces.
        Unbind();
        std::string error;
        if (!Describe(error)) {
            Fail(error);
            return;
        }
        m_returnAt = now + m_settings.awayTime;
    }
}

std::string GadgetMouse::Summary() {
    std::lock_guard guard(m_lock);
    auto yesNo = [](bool value) { return value ? "yes" : "no"; };
    auto hex = [](uint32_t value, int digits) {
        char text[16];
        std::snprintf(text, sizeof text, "%0*x", digits, value);
        return std::string(text);
    };
    std::string summary = "mouse " + std::to_string(m_settings.number);
    summary += m_model.GetMode() == LoaderModel::Mode::Isp ? " mode=isp" : " mode=app";
    summary += " state=";
    // Precedence: a pulled mouse reports pulled even when silent or unbound, and silent comes
    // before away.
    summary += m_pulled ? "pulled" : m_silent ? "silent" : !m_bound ? "away" : "present";
    summary += std::string(" switched=") + yesNo(m_switched);
    summary += " erases=" + std::to_string(m_model.EraseCount());
    summary += " burns=" + std::to_string(m_model.BurnCount());
    summary += std::string(" closed=") + yesNo(m_model.Closed());
    summary += " written=" + std::to_string(m_dataWrites);
    summary += " read=" + std::to_string(m_dataReads);
    summary += " info=";
    for (uint8_t byte : m_model.InfoBlock()) summary += hex(byte, 2) + ":";
    // Drops the separator after the last info byte.
    summary.pop_back();
    // The checksum covers the first BurnedImageLength bytes of the model's image, printed as eight
    // hex digits.
    summary += " crc=" + hex(m_model.ImageChecksum(BurnedImageLength), 8);
    summary += " port=" + m_settings.udc;
    summary += " leaves=" + std::to_string(m_leaves);
    summary += " refused-sets=" + std::to_string(m_refusedSets);
    return summary;
}

void GadgetMouse::Teardown() {
    namespace fs = std::filesystem;
    std::string error;
    // Unbinding comes first, so the host sees the device leave before its endpoint files close.
    if (m_bound) Unbind();
    if (m_ep0 >= 0) {
        close(m_ep0);
        m_ep0 = -1;
    }
    if (m_mounted) {
        umount(m_ffsDir.c_str());
        m_mounted = false;
    }
    if (!m_created) return;
    // Cleared first, so a second Teardown, as from the destructor after an explicit one, returns
    // early. The removals below ignore their errors.
    m_created = false;
    // configfs takes its folders apart in the opposite order, one rmdir each.
    const std::string name = "mouse" + std::to_string(m_settings.number);
    // The configuration's link to the function must go before the function and configuration
    // folders can be removed.
    unlink((m_gadgetDir + "/configs/c.1/ffs." + name).c_str());
    rmdir((m_gadgetDir + "/configs/c.1/strings/0x409").c_str());
    rmdir((m_gadgetDir + "/configs/c.1").c_str());
    rmdir((m_gadgetDir + "/functions/ffs." + name).c_str());
    rmdir((m_gadgetDir + "/strings/0x409").c_str());
    rmdir(m_gadgetDir.c_str());
    // The mount point was unmounted above, so it is an empty folder by now.
    rmdir(m_ffsDir.c_str());
}

}  // namespace gadgetmice

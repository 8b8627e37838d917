#include "device/hidraw/HidrawDevice.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "device/hidraw/ReportDescriptor.h"

namespace device::hidraw {

namespace {

// The feature-report requests carry the length in a 14-bit field; a longer buffer would turn
// into a different request.
constexpr size_t MaxReportBytes = 0x3FFF;

}  // namespace

std::unique_ptr<HidrawDevice> HidrawDevice::Open(const std::string& path, int& error) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    std::unique_ptr<HidrawDevice> device(new HidrawDevice(fd));
    if (!device->ReadIdentity()) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return device;
}

HidrawDevice::~HidrawDevice() {
    close(m_fd);
}

bool HidrawDevice::ReadIdentity() {
    // Answered only by a hidraw node that still has its device behind it.
    hidraw_devinfo info{};
    if (ioctl(m_fd, HIDIOCGRAWINFO, &info) < 0) return false;
    m_attributes.VendorID = static_cast<uint16_t>(info.vendor);
    m_attributes.ProductID = static_cast<uint16_t>(info.product);

    int size = 0;
    if (ioctl(m_fd, HIDIOCGRDESCSIZE, &size) < 0) return false;
    if (size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) return true;  // no caps: ignored by callers
    auto descriptor = std::make_unique<hidraw_report_descriptor>();
    descriptor->size = static_cast<uint32_t>(size);
    if (ioctl(m_fd, HIDIOCGRDESC, descriptor.get()) < 0) return false;
    const size_t length = descriptor->size <= HID_MAX_DESCRIPTOR_SIZE ? descriptor->size : 0;
    const ReportDescriptorInfo parsed =
        ParseReportDescriptor(std::span<const uint8_t>(descriptor->value, length));
    if (parsed.usable) {
        m_caps.UsagePage = parsed.usagePage;
        m_caps.FeatureReportByteLength = parsed.featureReportByteLength;
    }
    return true;
}

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool HidrawDevice::Failed(int error, int done, size_t wanted, const char* shortWhat,
                          int64_t elapsedMs) {
    if (done >= 0) {
        m_lastError = std::string(shortWhat) + " " + std::to_string(done) + " of " +
                      std::to_string(wanted);
    } else if (error == ENODEV || error == ESHUTDOWN || error == ENOENT) {
        // The mouse was pulled out (or restarted) under the open node.
        m_lastError = "device gone";
    } else if (error == ETIMEDOUT) {
        m_lastError = "timed out after " + std::to_string(elapsedMs) + " ms";
    } else {
        m_lastError = std::strerror(error);
    }
    return false;
}

bool HidrawDevice::SetFeature(std::span<const uint8_t> report) {
    m_lastError.clear();
    if (report.empty() || report.size() > MaxReportBytes) {
        m_lastError = "report of " + std::to_string(report.size()) + " bytes cannot be sent";
        return false;
    }
    const int64_t started = NowMs();
    // The request only reads the buffer; the ioctl interface just does not say so.
    const int sent =
        ioctl(m_fd, HIDIOCSFEATURE(report.size()), const_cast<uint8_t*>(report.data()));
    if (sent < 0) return Failed(errno, -1, report.size(), "", NowMs() - started);
    // A report only partly sent did not reach the device as the caller meant it.
    if (sent != static_cast<int>(report.size()))
        return Failed(0, sent, report.size(), "short write", 0);
    return true;
}

bool HidrawDevice::GetFeature(std::span<uint8_t> report) {
    m_lastError.clear();
    if (report.empty() || report.size() > MaxReportBytes) {
        m_lastError = "report of " + std::to_string(report.size()) + " bytes cannot be read";
        return false;
    }
    const int64_t started = NowMs();
    // The kernel writes at most report.size() bytes and returns how many, report id included.
    // A shorter reply is refused: the bytes after it would still hold an earlier exchange.
    const int received = ioctl(m_fd, HIDIOCGFEATURE(report.size()), report.data());
    if (received < 0) return Failed(errno, -1, report.size(), "", NowMs() - started);
    if (received != static_cast<int>(report.size()))
        return Failed(0, received, report.size(), "short reply", 0);
    return true;
}

}  // namespace device::hidraw

#include "device/hidraw/HidrawDevice.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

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

bool HidrawDevice::SetFeature(std::span<const uint8_t> report) {
    if (report.empty() || report.size() > MaxReportBytes) return false;
    // The request only reads the buffer; the ioctl interface just does not say so.
    const int sent =
        ioctl(m_fd, HIDIOCSFEATURE(report.size()), const_cast<uint8_t*>(report.data()));
    // A report only partly sent did not reach the device as the caller meant it.
    return sent == static_cast<int>(report.size());
}

bool HidrawDevice::GetFeature(std::span<uint8_t> report) {
    if (report.empty() || report.size() > MaxReportBytes) return false;
    // The kernel writes at most report.size() bytes and returns how many, report id included.
    // A shorter reply is refused: the bytes after it would still hold an earlier exchange.
    const int received = ioctl(m_fd, HIDIOCGFEATURE(report.size()), report.data());
    return received == static_cast<int>(report.size());
}

}  // namespace device::hidraw

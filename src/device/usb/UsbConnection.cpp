#include "device/usb/UsbConnection.h"

#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace device::usb {

namespace {

// HID class requests (Device Class Definition for HID 1.11, 7.2).
constexpr uint8_t HidGetReport = 0x01;
constexpr uint8_t HidSetReport = 0x09;
constexpr uint16_t FeatureReportType = 0x03;  // high byte of wValue
// bmRequestType: class request to an interface, host to device or device to host.
constexpr uint8_t ClassToInterfaceOut = 0x21;
constexpr uint8_t ClassToInterfaceIn = 0xA1;
// wLength is 16 bits; the loader's reports are far shorter.
constexpr size_t MaxReportBytes = 0xFFFF;

std::string Describe(int error) {
    switch (error) {
    case LIBUSB_ERROR_NO_DEVICE:
        return "device gone";
    case LIBUSB_ERROR_PIPE:
        return "refused by the device (stall)";
    default:
        return libusb_error_name(error);
    }
}

// Set once, before the first context: a context made only to wrap a node we opened ourselves
// has no need to scan the bus or start a hot-plug thread.
void SkipDeviceDiscovery() {
    static std::once_flag once;
    std::call_once(once, [] { libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY); });
}

}  // namespace

std::unique_ptr<UsbConnection> UsbConnection::Open(const std::string& nodePath,
                                                   const std::vector<int>& interfaces,
                                                   int timeoutMs, std::string& reason) {
    std::unique_ptr<UsbConnection> connection(new UsbConnection());
    connection->m_timeoutMs = timeoutMs;
    connection->m_fd = open(nodePath.c_str(), O_RDWR | O_CLOEXEC);
    if (connection->m_fd < 0) {
        reason = nodePath + ": " + std::strerror(errno);
        return nullptr;
    }
    SkipDeviceDiscovery();
    if (const int error = libusb_init(&connection->m_context); error != 0) {
        connection->m_context = nullptr;
        reason = std::string("libusb: ") + libusb_error_name(error);
        return nullptr;
    }
    if (const int error = libusb_wrap_sys_device(connection->m_context,
                                                 static_cast<intptr_t>(connection->m_fd),
                                                 &connection->m_handle);
        error != 0) {
        connection->m_handle = nullptr;
        reason = nodePath + ": " + Describe(error);
        return nullptr;
    }
    for (const int number : interfaces) {
        // The kernel's HID driver lets go of the interface, and its hidraw node goes with it:
        // from here on no other program can send the loader a report through it.
        const int detached = libusb_detach_kernel_driver(connection->m_handle, number);
        if (detached == 0) {
            connection->m_detached.push_back(number);
        } else if (detached != LIBUSB_ERROR_NOT_FOUND) {
            reason = "interface " + std::to_string(number) + ": " + Describe(detached);
            return nullptr;
        }
        if (const int error = libusb_claim_interface(connection->m_handle, number); error != 0) {
            reason = "interface " + std::to_string(number) + ": " + Describe(error);
            return nullptr;
        }
        connection->m_claimed.push_back(number);
    }
    return connection;
}

UsbConnection::~UsbConnection() {
    if (m_handle) {
        for (const int number : m_claimed) libusb_release_interface(m_handle, number);
        // Fails harmlessly when the mouse has gone.
        if (!m_silent.load()) {
            for (const int number : m_detached) libusb_attach_kernel_driver(m_handle, number);
        }
        libusb_close(m_handle);
    }
    if (m_context) libusb_exit(m_context);
    // libusb_close leaves a wrapped node open: it is ours to close.
    if (m_fd >= 0) close(m_fd);
}

void UsbConnection::NoteAnswer(uint64_t microseconds) {
    m_silent = false;
    ++m_answered;
    uint64_t slowest = m_slowestUs.load();
    while (microseconds > slowest && !m_slowestUs.compare_exchange_weak(slowest, microseconds)) {
    }
}

bool UsbConnection::SetReport(int interfaceNumber, std::span<const uint8_t> report,
                              std::string& reason) {
    reason.clear();
    if (report.empty() || report.size() > MaxReportBytes) {
        reason = "report of " + std::to_string(report.size()) + " bytes";
        return false;
    }
    // A numbered report goes out whole, its id first; an unnumbered one without the 0.
    const uint8_t reportId = report[0];
    const std::span<const uint8_t> payload = reportId == 0 ? report.subspan(1) : report;
    const auto started = std::chrono::steady_clock::now();
    // The request only reads the buffer; libusb's signature serves both directions.
    const int sent = libusb_control_transfer(
        m_handle, ClassToInterfaceOut,
        HidSetReport, static_cast<uint16_t>(FeatureReportType << 8 | reportId),
        static_cast<uint16_t>(interfaceNumber), const_cast<uint8_t*>(payload.data()),
        static_cast<uint16_t>(payload.size()), static_cast<unsigned>(m_timeoutMs));
    if (sent == LIBUSB_ERROR_TIMEOUT) {
        m_silent = true;
        reason = "timed out after " + std::to_string(m_timeoutMs) + " ms";
        return false;
    }
    if (sent < 0) {
        reason = Describe(sent);
        return false;
    }
    NoteAnswer(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
    if (static_cast<size_t>(sent) != payload.size()) {
        reason = "short write " + std::to_string(sent) + " of " + std::to_string(payload.size());
        return false;
    }
    return true;
}

bool UsbConnection::GetReport(int interfaceNumber, std::span<uint8_t> report, std::string& reason) {
    reason.clear();
    if (report.empty() || report.size() > MaxReportBytes) {
        reason = "report of " + std::to_string(report.size()) + " bytes";
        return false;
    }
    const uint8_t reportId = report[0];
    const std::span<uint8_t> payload = reportId == 0 ? report.subspan(1) : report;
    const auto started = std::chrono::steady_clock::now();
    const int received = libusb_control_transfer(
        m_handle, ClassToInterfaceIn,
        HidGetReport, static_cast<uint16_t>(FeatureReportType << 8 | reportId),
        static_cast<uint16_t>(interfaceNumber), payload.data(),
        static_cast<uint16_t>(payload.size()), static_cast<unsigned>(m_timeoutMs));
    if (received == LIBUSB_ERROR_TIMEOUT) {
        m_silent = true;
        reason = "timed out after " + std::to_string(m_timeoutMs) + " ms";
        return false;
    }
    if (received < 0) {
        reason = Describe(received);
        return false;
    }
    NoteAnswer(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count()));
    // A shorter reply is refused: the bytes after it would still hold an earlier exchange.
    if (static_cast<size_t>(received) != payload.size()) {
        reason = "short reply " + std::to_string(received) + " of " + std::to_string(payload.size());
        return false;
    }
    // The device is a peer: the id it sent back is not trusted to be the one asked for.
    if (reportId != 0 && report[0] != reportId) {
        reason = "reply carries report id " + std::to_string(report[0]);
        return false;
    }
    return true;
}

}  // namespace device::usb

#include "device/usb/UsbHidInterface.h"

namespace device::usb {

namespace {

// Kept per thread: the slot's worker and the UI thread share a mouse and each reads its own.
thread_local std::string lastFailure;

}  // namespace

const std::string& UsbHidInterface::LastFailure() {
    return lastFailure;
}

bool UsbHidInterface::SetFeature(std::span<const uint8_t> report) {
    return m_connection->SetReport(m_interfaceNumber, report, lastFailure);
}

bool UsbHidInterface::GetFeature(std::span<uint8_t> report) {
    return m_connection->GetReport(m_interfaceNumber, report, lastFailure);
}

}  // namespace device::usb

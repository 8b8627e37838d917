/*
 * Forwards feature-report writes and reads to the shared connection for this handle's interface
 * number, keeping failure text per handle.
 */
#include "device/usb/UsbHidInterface.h"

namespace device::usb {

bool UsbHidInterface::SetFeature(std::span<const uint8_t> report) {
    return m_connection->SetReport(m_interfaceNumber, report, m_lastError);
}

bool UsbHidInterface::GetFeature(std::span<uint8_t> report) {
    return m_connection->GetReport(m_interfaceNumber, report, m_lastError);
}

}  // namespace device::usb

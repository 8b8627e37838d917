// One HID interface of a boot-loader mouse held through usbfs, as the tool's HID interface
// sees it. Identity and capabilities are those sysfs showed before the kernel's driver let go
// of the interface. Shares its connection (thread-safe) with the mouse's other interface and
// every other handle; the failure reason is the handle's own.
#pragma once

#include <memory>
#include <string>

#include "device/Hid.h"
#include "device/usb/UsbConnection.h"

namespace device::usb {

class UsbHidInterface : public IHidDevice {
public:
    UsbHidInterface(std::shared_ptr<UsbConnection> connection, int interfaceNumber,
                    HidAttributes attributes, HidCaps caps)
        : m_connection(std::move(connection)),
          m_interfaceNumber(interfaceNumber),
          m_attributes(attributes),
          m_caps(caps) {}

    HidAttributes GetAttributes() override { return m_attributes; }
    HidCaps GetCaps() override { return m_caps; }
    // A request the mouse does not answer within the connection's timeout is refused like any
    // other; the retries are the burn's.
    bool SetFeature(std::span<const uint8_t> report) override;
    bool GetFeature(std::span<uint8_t> report) override;

    // "timed out after 2000 ms", "device gone", "short reply 3 of 6", a system error.
    std::string LastError() const override { return m_lastError; }

private:
    std::shared_ptr<UsbConnection> m_connection;
    int m_interfaceNumber;
    HidAttributes m_attributes;
    HidCaps m_caps;
    std::string m_lastError;
};

}  // namespace device::usb

// A handle on an interface that a backend holds open for as long as its device is attached:
// every Open of the interface hands out one of these, all speaking through the one held
// connection, which closes when the backend lets the device go and the last handle is gone.
#pragma once

#include <memory>

#include "device/Hid.h"

namespace device {

class SharedHidHandle : public IHidDevice {
public:
    explicit SharedHidHandle(std::shared_ptr<IHidDevice> held) : m_held(std::move(held)) {}

    HidAttributes GetAttributes() override { return m_held->GetAttributes(); }
    HidCaps GetCaps() override { return m_held->GetCaps(); }
    bool SetFeature(std::span<const uint8_t> report) override { return m_held->SetFeature(report); }
    bool GetFeature(std::span<uint8_t> report) override { return m_held->GetFeature(report); }

private:
    std::shared_ptr<IHidDevice> m_held;
};

}  // namespace device

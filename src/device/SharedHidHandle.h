// A handle on an interface that a backend holds open for as long as its device is attached:
// every Open of the interface hands out one of these, all speaking through the one held
// connection, which closes when the backend lets the device go and the last handle is gone.
#pragma once

#include <memory>
#include <string>

#include "device/Hid.h"

namespace device {

class SharedHidHandle : public IHidDevice {
public:
    explicit SharedHidHandle(std::shared_ptr<IHidDevice> held) : m_held(std::move(held)) {}

    HidAttributes GetAttributes() override { return m_held->GetAttributes(); }
    HidCaps GetCaps() override { return m_held->GetCaps(); }
    // The reason is copied at once: another handle on the same connection may speak next.
    bool SetFeature(std::span<const uint8_t> report) override {
        const bool done = m_held->SetFeature(report);
        m_lastError = done ? std::string() : m_held->LastError();
        return done;
    }
    bool GetFeature(std::span<uint8_t> report) override {
        const bool done = m_held->GetFeature(report);
        m_lastError = done ? std::string() : m_held->LastError();
        return done;
    }
    std::string LastError() const override { return m_lastError; }

private:
    std::shared_ptr<IHidDevice> m_held;
    std::string m_lastError;
};

}  // namespace device

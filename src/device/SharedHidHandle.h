// A handle on an interface that a backend holds open for as long as its device is attached:
// every Open of the interface hands out one of these, all speaking through the one held
// connection, which closes when the backend lets the device go and the last handle is gone.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "device/Hid.h"

namespace device {

// The held connection. Handles on other threads (the slot's worker, the UI thread binding)
// take turns: one request at a time, its failure reason read before the next may start.
struct HeldInterface {
    explicit HeldInterface(std::unique_ptr<IHidDevice> opened) : device(std::move(opened)) {}
    std::mutex lock;
    std::unique_ptr<IHidDevice> device;
};

class SharedHidHandle : public IHidDevice {
public:
    explicit SharedHidHandle(std::shared_ptr<HeldInterface> held) : m_held(std::move(held)) {}

    HidAttributes GetAttributes() override {
        std::lock_guard guard(m_held->lock);
        return m_held->device->GetAttributes();
    }
    HidCaps GetCaps() override {
        std::lock_guard guard(m_held->lock);
        return m_held->device->GetCaps();
    }
    bool SetFeature(std::span<const uint8_t> report) override {
        std::lock_guard guard(m_held->lock);
        const bool accepted = m_held->device->SetFeature(report);
        m_lastError = m_held->device->LastError();
        return accepted;
    }
    bool GetFeature(std::span<uint8_t> report) override {
        std::lock_guard guard(m_held->lock);
        const bool answered = m_held->device->GetFeature(report);
        m_lastError = m_held->device->LastError();
        return answered;
    }
    std::string LastError() const override { return m_lastError; }

private:
    std::shared_ptr<HeldInterface> m_held;
    std::string m_lastError;
};

}  // namespace device

// An open interface of a simulated mouse. It stays tied to the attachment it was opened on:
// once the mouse has left, every request fails, as on a hidraw node whose device is gone.
#pragma once

#include <cstdint>

#include "device/Hid.h"
#include "device/sim/ReportTrace.h"

namespace device::sim {

class SimHidSystem;
class SimMouse;

class SimHandle : public IHidDevice {
public:
    SimHandle(SimHidSystem& system, SimMouse& mouse, SimInterface where, uint64_t generation,
              HidAttributes attributes, HidCaps caps);

    // The identity read when the handle was opened; it stays readable after the mouse left.
    HidAttributes GetAttributes() override { return m_attributes; }
    HidCaps GetCaps() override { return m_caps; }
    bool SetFeature(std::span<const uint8_t> report) override;
    bool GetFeature(std::span<uint8_t> report) override;
    std::string LastError() const override { return m_lastError; }

private:
    SimHidSystem& m_system;
    SimMouse& m_mouse;
    const SimInterface m_where;
    const uint64_t m_generation;
    const HidAttributes m_attributes;
    const HidCaps m_caps;
    std::string m_lastError;
};

}  // namespace device::sim

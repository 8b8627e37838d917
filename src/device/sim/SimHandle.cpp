/*
 * Forwards one feature request to the mouse that owns the handle, after that mouse's per-report
 * latency, then lets the system carry out whatever the report caused. The generation kept by the
 * handle makes the mouse refuse it once that attachment has ended.
 */
#include "device/sim/SimHandle.h"

#include "device/sim/SimHidSystem.h"
#include "device/sim/SimMouse.h"
#include "platform/sync/Sleep.h"

namespace device::sim {

SimHandle::SimHandle(SimHidSystem& system, SimMouse& mouse, SimInterface where, uint64_t generation,
                     HidAttributes attributes, HidCaps caps)
    : m_system(system),
      m_mouse(mouse),
      m_where(where),
      m_generation(generation),
      m_attributes(attributes),
      m_caps(caps) {}

bool SimHandle::SetFeature(std::span<const uint8_t> report) {
    // The latency is read without the mouse's lock, and the sleep holds no lock at all.
    if (const int latency = m_mouse.m_latencyMs.load(); latency > 0) threads::SleepMs(latency);
    SimMouse::Outcome outcome = m_mouse.ServeSet(m_where, m_generation, report);
    // The observer sees the Set before Complete pulls or restarts the mouse and runs its
    // callbacks.
    m_system.NotifySet(m_mouse, m_where, report, outcome);
    m_system.Complete(m_mouse, outcome);
    m_lastError = outcome.error;
    return outcome.accepted;
}

bool SimHandle::GetFeature(std::span<uint8_t> report) {
    if (const int latency = m_mouse.m_latencyMs.load(); latency > 0) threads::SleepMs(latency);
    SimMouse::Outcome outcome = m_mouse.ServeGet(m_where, m_generation, report);
    // A Get is never passed to the Set observer.
    m_system.Complete(m_mouse, outcome);
    m_lastError = outcome.error;
    return outcome.accepted;
}

}  // namespace device::sim

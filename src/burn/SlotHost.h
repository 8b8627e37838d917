// The few things the slot workers and the slot start/stop logic need from the window that
// owns the slots. The main dialog implements it; the burn never includes the dialog.
//
// Threads: Hid, PostToWindow, ReportConfigFailure and DeviceCount may be called from any
// thread. Slot and Settings are read with burnLock held (the start/stop logic and the worker's
// copy of its job both hold it); the view's atomics may be used without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "burn/SlotTile.h"
#include "device/Hid.h"

// Messages the workers post to the window.
constexpr uint32_t WM_ALL_SLOTS_IDLE = 0x0400 + 1001;    // 2025: none running, none ready
constexpr uint32_t WM_SOME_SLOTS_READY = 0x0400 + 1002;  // 2026: none running, some ready
constexpr uint32_t WM_SHOW_COUNTERS = 0x0400 + 1003;     // a run ended: show the two counters
constexpr uint32_t WM_CONFIG_FAILURE = 0x0400 + 1004;    // config.ini cannot keep the serial number

// Departure: the settings a run works with are a snapshot taken when the slot is started,
// not the window's fields read while it runs: a change made in the
// settings dialog applies from the next start on.
struct SlotSettings {
    bool serialIncrease = true;
    int32_t sensorDirect = 0;
    int32_t checkIsp = 0;
};

// What the window holds for one slot. Pointers into the window's own per-slot fields; they
// live as long as the window.
struct SlotView {
    ISlotTile* tile = nullptr;
    const char16_t* dataPath = nullptr;     // the bound data interface, terminated
    const char16_t* commandPath = nullptr;  // the bound command interface, terminated
    const std::string* attachment = nullptr;  // which attachment of the mouse is bound
    std::atomic<int32_t>* ispMode = nullptr;     // 1 erase stage, 0 normal burn
    std::atomic<uint8_t>* burnActive = nullptr;  // a run of a two-stage update is under way
    const uint8_t* timesLimited = nullptr;       // read under burnLock
    const uint8_t* timesLeft = nullptr;          // read under burnLock
};

class ISlotHost {
public:
    virtual device::IHidSystem& Hid() = 0;
    // Queued to the UI thread; never waits for it.
    virtual void PostToWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
    // config.ini could not be read or the serial number not saved.
    virtual void ReportConfigFailure(const std::string& reason) = 0;
    virtual SlotView Slot(int slot) = 0;
    virtual SlotSettings Settings() = 0;
    // How many mice the last enumeration found: the step by which the slots' numbers advance.
    virtual int32_t DeviceCount() = 0;
    // UI thread, burnLock held: a slot was just started, so the main buttons go grey.
    virtual void SlotStarted(int slot) = 0;

protected:
    ~ISlotHost() = default;
};

// One mouse as a USB gadget: a configfs gadget with the boot loader's (or the product
// firmware's) ids on a dummy_hcd device controller of its own, its HID interfaces served
// through FunctionFS by a thread of its own, which answers the host's requests on endpoint 0
// from the loader model. Everything between the tool and this thread is the kernel's: dummy_hcd,
// the hub code, usbhid and hidraw, usbfs.
//
// Misbehaves on request as mice on a line do: pulled out after some image blocks, silent after
// some (it stops serving endpoint 0 altogether, so the host's requests time out), pulled and
// plugged in again on the same port, restarted after its first erase.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "device/sim/LoaderModel.h"

namespace gadgetmice {

using Clock = std::chrono::steady_clock;

struct GadgetSettings {
    int number = 1;       // 1-based, in the order the mice are plugged in
    std::string udc;      // the device controller it sits on, "dummy_udc.3": its port
    bool applicationMode = false;
    int pullAfterDataWrites = 0;
    int muteAfterDataWrites = 0;
    // Leaves this long after its first erase and comes back in its loader after awayTime:
    // the first stage of a two-stage update.
    std::optional<std::chrono::milliseconds> restartAfterErase;
    std::optional<std::chrono::milliseconds> replugAfter;  // after it was first plugged in
    std::chrono::milliseconds awayTime{300};
};

class GadgetMouse {
public:
    explicit GadgetMouse(GadgetSettings settings);
    ~GadgetMouse();  // stops the thread and removes the gadget
    GadgetMouse(const GadgetMouse&) = delete;
    GadgetMouse& operator=(const GadgetMouse&) = delete;

    // Makes the gadget in configfs and mounts its FunctionFS; false with the reason in error.
    bool Create(std::string& error);
    // The thread: plugs the mouse in at plugAt once mayPlug() allows, then serves it.
    void Start(Clock::time_point plugAt, std::function<bool()> mayPlug);
    void Stop();

    bool Erased() const { return m_erased.load(); }
    bool Silent() const { return m_silentNow.load(); }
    bool Failed(std::string& error);
    // The same fields as uhid-mice prints, so the machine's checks read both.
    std::string Summary();

private:
    void Run(Clock::time_point plugAt, std::function<bool()> mayPlug);
    bool Describe(std::string& error);  // ep0 (re)opened and written for the current mode
    bool Bind(std::string& error);
    void Unbind();
    void ServeEndpoint0();
    void HandleSetup(const uint8_t* setup);
    void AfterSet(std::span<const uint8_t> report, bool accepted);
    void Fail(const std::string& error);
    void Teardown();

    GadgetSettings m_settings;
    std::string m_gadgetDir;
    std::string m_ffsDir;
    bool m_created = false;
    bool m_mounted = false;
    int m_ep0 = -1;
    int m_stopFd = -1;
    std::thread m_thread;

    std::mutex m_lock;  // the fields below, read by Summary while the thread runs
    device::sim::LoaderModel m_model;
    bool m_bound = false;
    bool m_pulled = false;
    bool m_silent = false;
    bool m_switched = false;
    int m_leaves = 0;
    int m_dataWrites = 0;
    int m_dataReads = 0;
    int m_refusedSets = 0;
    std::string m_error;
    std::atomic<bool> m_erased{false};
    std::atomic<bool> m_silentNow{false};

    // Owned by the thread.
    std::optional<Clock::time_point> m_leaveAt;
    std::optional<Clock::time_point> m_returnAt;
    std::optional<Clock::time_point> m_replugAt;
};

}  // namespace gadgetmice

// One virtual mouse on the uhid bus: the boot loader's model behind one HID device in
// application mode or two (data and command interface) in ISP mode. It answers every
// feature-report request from the model, restarts into its loader after an accepted 'u', and
// on request misbehaves as mice on a line do: pulled out in the middle of an image write,
// silent in the middle of one, pulled and plugged in again, restarted after an erase.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceCloser.h"
#include "UhidDevice.h"
#include "device/sim/LoaderModel.h"

namespace uhidmice {

struct MouseSettings {
    int number = 1;  // 1-based, in the order the mice are plugged in
    int port = 1;    // where it sits: part of its physical name, which orders the tool's listing
    bool applicationMode = false;  // arrives running its product firmware
    int pullAfterDataWrites = 0;   // > 0: pulled out right after this many accepted 'w' blocks
    int muteAfterDataWrites = 0;   // > 0: answers nothing more after this many accepted 'w'
    // Pulled out this long after it was first plugged in, and back after awayTime.
    std::optional<std::chrono::milliseconds> replugAfter;
    // 2.3 s after its first erase the loader restarts, unless a burn command came since: the
    // first stage of a two-stage update. (Not when the tool closes its nodes: a USB mouse
    // never learns of that, and the tool keeps them open until the mouse leaves.)
    bool restartAfterErase = false;
    // Away between leaving (restart or replug) and coming back. 0: back at once, as soon as
    // the kernel has let go of the old devices, so its nodes come back under the same names.
    std::chrono::milliseconds awayTime{300};
    // > 0: while the mouse is away at once, this process (the tool) is stopped, and continued
    // only once the mouse's nodes are back: the tool then handles the removal after the return.
    pid_t holdDuringReplug = 0;
};

class VirtualMouse {
public:
    using Clock = std::chrono::steady_clock;

    // Unplugs go through closer, which must outlive the mouse.
    VirtualMouse(const MouseSettings& settings, DeviceCloser& closer);
    ~VirtualMouse();  // continues a held process
    VirtualMouse(const VirtualMouse&) = delete;
    VirtualMouse& operator=(const VirtualMouse&) = delete;

    // Makes the mouse's devices for its current mode; false with the reason in error.
    bool PlugIn(std::string& error);
    // The descriptors to wait on; empty while the mouse is away or pulled.
    std::vector<int> Fds() const;
    // Handles one event pending on fd; false with the reason in error when the device fails.
    // devicesChanged tells that the mouse left or came back: the caller's list of descriptors
    // is stale (a closed descriptor's number may already belong to another device).
    bool HandleEvent(int fd, bool& devicesChanged, std::string& error);
    // When the mouse wants OnTime next (a return, a replug, a check on the kernel).
    std::optional<Clock::time_point> Deadline() const;
    // The mouse's descriptors may change here too: the caller asks Fds afresh afterwards.
    bool OnTime(Clock::time_point now, std::string& error);

    int Number() const { return m_settings.number; }
    bool Erased() const { return m_model.EraseCount() > 0; }
    // "mouse N mode=isp|app state=present|away|pulled|silent switched=yes|no erases=E burns=B
    // closed=yes|no written=W read=R info=5a:a5:.. crc=X port=P leaves=L": B accepted 'U', W
    // accepted image blocks, R image blocks read back, info the information block, X the
    // CRC-32 of the image area the tool burns, L restarts and replugs.
    std::string Summary() const;

private:
    void Unplug();
    // Gone now; back after the away time (its model restarted as the caller left it).
    void Leave(Clock::time_point now);
    bool AwayAtOnce() const { return m_settings.awayTime.count() == 0; }
    void Release();
    std::string Phys() const;
    // The hidraw nodes the kernel gave this mouse's devices, "hidraw3+hidraw4".
    std::string NodeNames(size_t& count) const;

    MouseSettings m_settings;
    DeviceCloser& m_closer;
    device::sim::LoaderModel m_model;
    // ISP mode: data interface first, then command interface. Application mode: one device.
    std::vector<std::unique_ptr<UhidDevice>> m_devices;
    DeviceCloser::Pending m_unplugging;  // the devices last unplugged, until the kernel let go
    std::optional<Clock::time_point> m_returnAt;
    std::optional<Clock::time_point> m_replugAt;
    std::optional<Clock::time_point> m_restartAt;
    bool m_restarted = false;
    std::optional<Clock::time_point> m_releaseAt;  // a held tool is continued then
    bool m_awaitingNodes = false;  // back at once: waiting for the kernel's new nodes
    bool m_holding = false;        // the tool is stopped
    std::string m_nodesBefore;
    int m_erasesAtPlug = 0;
    int m_burnsAtPlug = 0;
    int m_leaves = 0;
    int m_dataWrites = 0;
    int m_dataReads = 0;
    bool m_switched = false;
    bool m_pulled = false;
    bool m_silent = false;
};

}  // namespace uhidmice

// One virtual mouse on the uhid bus: the boot loader's model behind one HID device in
// application mode or two (data and command interface) in ISP mode. It answers every
// feature-report request from the model, restarts into its loader after an accepted 'u',
// and can be pulled out in the middle of an image write.
#pragma once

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
    int number = 1;                // 1-based, part of the mouse's physical name
    bool applicationMode = false;  // arrives running its product firmware
    int pullAfterDataWrites = 0;   // > 0: pulled out right after this many accepted 'w' blocks
    std::chrono::milliseconds restartDelay{300};  // away between 'u' and the loader's arrival
};

class VirtualMouse {
public:
    using Clock = std::chrono::steady_clock;

    // Unplugs go through closer, which must outlive the mouse.
    VirtualMouse(const MouseSettings& settings, DeviceCloser& closer);

    // Makes the mouse's devices for its current mode; false with the reason in error.
    bool PlugIn(std::string& error);
    // The descriptors to wait on; empty while the mouse is away or pulled.
    std::vector<int> Fds() const;
    // Handles one event pending on fd; false with the reason in error when the device fails.
    // devicesChanged tells that the mouse left or came back: the caller's list of descriptors
    // is stale (a closed descriptor's number may already belong to another device).
    bool HandleEvent(int fd, bool& devicesChanged, std::string& error);
    // When the mouse wants OnTime: its return after a restart.
    std::optional<Clock::time_point> Deadline() const { return m_returnAt; }
    bool OnTime(Clock::time_point now, std::string& error);

    int Number() const { return m_settings.number; }
    // "mouse N mode=isp|app state=present|away|pulled switched=yes|no erases=E burns=B
    // closed=yes|no written=W read=R info=5a:a5:.. crc=X": B accepted 'U', W accepted image
    // blocks, R image blocks read back, info the information block, X the CRC-32 of the
    // image area the tool burns.
    std::string Summary() const;

private:
    void Unplug();
    std::string Phys() const;

    MouseSettings m_settings;
    DeviceCloser& m_closer;
    device::sim::LoaderModel m_model;
    // ISP mode: data interface first, then command interface. Application mode: one device.
    std::vector<std::unique_ptr<UhidDevice>> m_devices;
    std::optional<Clock::time_point> m_returnAt;
    int m_dataWrites = 0;
    int m_dataReads = 0;
    bool m_switched = false;
    bool m_pulled = false;
};

}  // namespace uhidmice

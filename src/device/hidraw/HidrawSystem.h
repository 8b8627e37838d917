// HID access on Linux: the hidraw nodes found in sysfs, spoken to through the hidraw ioctls,
// their comings and goings heard through libudev. hidapi's open is not used: the installed
// release crashes when a node's first request fails, as it does for a mouse pulled out just
// as it is opened.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "device/Hid.h"
#include "device/SharedHidHandle.h"
#include "device/hidraw/SysfsHidraw.h"

namespace device::hidraw {

class UdevMonitor;

class HidrawSystem : public IHidSystem {
public:
    // sysRoot is where sysfs is read (tests give a fake tree); devRoot is the directory the
    // nodes' paths are made in, and the only one Open accepts.
    explicit HidrawSystem(std::filesystem::path sysRoot = "/sys", std::string devRoot = "/dev");
    ~HidrawSystem() override;
    HidrawSystem(const HidrawSystem&) = delete;
    HidrawSystem& operator=(const HidrawSystem&) = delete;

    // Every hidraw node, as "<devRoot>/hidrawN", ordered by physical device and then by node
    // number, with identity and capabilities read from sysfs: no node is opened. A path
    // longer than 259 UTF-16 units is left out, never cut short. A node of a mouse the tool
    // looks for that this user may not open is listed without its identity, and reported as
    // Open reports it. Nodes held open whose device has gone are closed here.
    std::vector<HidInterfaceInfo> ListInterfaces() override;
    // Accepts only "<devRoot>/hidrawN". The node is opened once per attachment and held until
    // a listing no longer shows that attachment; later Opens share it. A mouse the tool looks
    // for that cannot be opened for lack of permission gets one line on stderr pointing at
    // the udev rule, and one call of the access-denied sink: once per mouse, whichever of its
    // nodes is tried first.
    std::unique_ptr<IHidDevice> Open(std::u16string_view path) override;

    // The node's sysfs record, nullopt when path is not one of this system's nodes or is gone.
    std::optional<HidrawNode> NodeOf(std::u16string_view path) const;
    // How many nodes are held open now (for tests).
    size_t HeldCount();
    // An empty sink stops the notifications; once this returns, the previous sink is never
    // called again.
    bool SetEventSink(HidEventSink sink) override;
    bool UsbPortPresent(std::string_view portPath) override;

    // Told the node's path when a mouse cannot be opened for lack of permission, on the
    // thread that tried. An empty sink stops the calls; once this returns, the previous sink
    // is never called again.
    using AccessDeniedSink = std::function<void(const std::string& nodePath)>;
    void SetAccessDeniedSink(AccessDeniedSink sink);

private:
    std::optional<std::string> NodeNameOf(std::string_view path) const;
    void WarnNoAccessOnce(const std::string& path, const HidrawNode& node);
    // False, with the warning, for a mouse of interest this user may not open.
    bool MayOpen(const std::string& path, const HidrawNode& node);
    // Lets go of the held nodes whose attachment is not in present (node name -> instance).
    void ReleaseGone(const std::map<std::string, std::string>& present);

    SysfsHidraw m_sysfs;
    std::string m_devRoot;
    std::unique_ptr<UdevMonitor> m_monitor;

    struct Held {
        std::string instanceKey;
        std::shared_ptr<HeldInterface> device;
    };
    std::mutex m_heldLock;
    std::map<std::string, Held> m_held;  // by node name

    std::mutex m_accessLock;
    std::set<std::string> m_deniedMice;  // physical keys already reported
    AccessDeniedSink m_accessDenied;
};

}  // namespace device::hidraw

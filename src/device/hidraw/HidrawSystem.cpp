#include "device/hidraw/HidrawSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "device/DeviceIds.h"
#include "device/SharedHidHandle.h"
#include "device/hidraw/HidrawDevice.h"
#include "device/hidraw/NaturalOrder.h"
#include "device/hidraw/ReportDescriptor.h"
#include "device/hidraw/UdevMonitor.h"
#include "platform/text/Text.h"

namespace device::hidraw {

namespace {

// Device paths hold at most 260 UTF-16 units, the terminator included.
constexpr size_t MaxPathUnits = 259;

bool IsDeviceOfInterest(const HidrawNode& node) {
    if (!node.identityKnown) return false;
    return (node.vendorId == IspVendorId && node.productId == IspProductId) ||
           (node.vendorId == AppModeVendorId && node.productId == AppModeProductId);
}

}  // namespace

HidrawSystem::HidrawSystem(std::filesystem::path sysRoot, std::string devRoot)
    : m_sysfs(std::move(sysRoot)), m_devRoot(std::move(devRoot)) {}

HidrawSystem::~HidrawSystem() = default;

std::vector<HidInterfaceInfo> HidrawSystem::ListInterfaces() {
    struct Listed {
        HidInterfaceInfo info;
        std::string path;
    };
    std::vector<Listed> listed;
    std::map<std::string, std::string> present;  // node name -> instance key
    for (const std::string& name : m_sysfs.NodeNames()) {
        auto node = m_sysfs.ReadNode(name);
        if (!node) continue;  // gone since the directory was read
        present[name] = node->instanceKey;
        std::string path = m_devRoot + "/" + name;
        std::u16string widePath = text::FromUtf8(path);
        if (widePath.size() > MaxPathUnits) continue;
        HidInterfaceInfo info;
        info.path = std::move(widePath);
        info.physicalKey = node->physicalKey;
        info.instanceKey = node->instanceKey;
        info.portPath = node->portPath;
        info.identityKnown = node->identityKnown && MayOpen(path, *node);
        if (info.identityKnown) {
            info.attributes = {node->vendorId, node->productId, node->versionNumber};
            const ReportDescriptorInfo parsed =
                ParseReportDescriptor(m_sysfs.ReadReportDescriptor(name));
            if (parsed.usable) info.caps = {parsed.usagePage, parsed.featureReportByteLength};
        }
        listed.push_back({std::move(info), std::move(path)});
    }
    ReleaseGone(present);
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        if (a.info.physicalKey != b.info.physicalKey) {
            return NaturalLess(a.info.physicalKey, b.info.physicalKey);
        }
        return NaturalLess(a.path, b.path);
    });
    std::vector<HidInterfaceInfo> result;
    result.reserve(listed.size());
    for (Listed& entry : listed) result.push_back(std::move(entry.info));
    return result;
}

bool HidrawSystem::UsbPortPresent(std::string_view portPath) {
    return m_sysfs.UsbPortPresent(portPath);
}

std::optional<std::string> HidrawSystem::NodeNameOf(std::string_view path) const {
    if (path.size() <= m_devRoot.size() + 1 || path.substr(0, m_devRoot.size()) != m_devRoot ||
        path[m_devRoot.size()] != '/') {
        return std::nullopt;
    }
    const std::string_view name = path.substr(m_devRoot.size() + 1);
    if (!SysfsHidraw::IsNodeName(name)) return std::nullopt;
    return std::string(name);
}

std::optional<HidrawNode> HidrawSystem::NodeOf(std::u16string_view path) const {
    const auto name = NodeNameOf(text::ToUtf8(path));
    if (!name) return std::nullopt;
    return m_sysfs.ReadNode(*name);
}

bool HidrawSystem::MayOpen(const std::string& path, const HidrawNode& node) {
    if (!IsDeviceOfInterest(node)) return true;
    // Asks the file system, opens nothing. Only a refusal counts: a node missing from a test's
    // tree or gone a moment ago is for Open to find out.
    if (faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return true;
    if (errno != EACCES && errno != EPERM) return true;
    WarnNoAccessOnce(path, node);
    return false;
}

void HidrawSystem::ReleaseGone(const std::map<std::string, std::string>& present) {
    std::vector<std::shared_ptr<HeldInterface>> closing;  // closed after the lock is let go
    {
        std::lock_guard guard(m_heldLock);
        for (auto it = m_held.begin(); it != m_held.end();) {
            const auto found = present.find(it->first);
            if (found != present.end() && found->second == it->second.instanceKey) {
                ++it;
                continue;
            }
            closing.push_back(std::move(it->second.device));
            it = m_held.erase(it);
        }
    }
}

size_t HidrawSystem::HeldCount() {
    std::lock_guard guard(m_heldLock);
    return m_held.size();
}

std::unique_ptr<IHidDevice> HidrawSystem::Open(std::u16string_view path) {
    const std::string utf8Path = text::ToUtf8(path);
    const auto name = NodeNameOf(utf8Path);
    if (!name) return nullptr;
    const auto node = m_sysfs.ReadNode(*name);
    if (!node) return nullptr;  // gone

    std::lock_guard guard(m_heldLock);
    if (const auto it = m_held.find(*name);
        it != m_held.end() && it->second.instanceKey == node->instanceKey) {
        return std::make_unique<SharedHidHandle>(it->second.device);
    }

    int error = 0;
    std::unique_ptr<HidrawDevice> device = HidrawDevice::Open(utf8Path, error);
    if (!device) {
        if ((error == EACCES || error == EPERM) && IsDeviceOfInterest(*node)) {
            WarnNoAccessOnce(utf8Path, *node);
        }
        return nullptr;
    }
    // Only the USB device knows its release number. A node number handed to another device
    // since sysfs was read would show a different identity: then the version stays unknown,
    // and the node is not held under the old attachment's key.
    const HidAttributes attributes = device->GetAttributes();
    if (!node->identityKnown || node->vendorId != attributes.VendorID ||
        node->productId != attributes.ProductID) {
        return device;
    }
    device->SetVersionNumber(node->versionNumber);
    auto held = std::make_shared<HeldInterface>(std::move(device));
    m_held[*name] = {node->instanceKey, held};
    return std::make_unique<SharedHidHandle>(std::move(held));
}

void HidrawSystem::WarnNoAccessOnce(const std::string& path, const HidrawNode& node) {
    // Once per mouse, not per node: the two interfaces of a boot-loader mouse are one problem
    // for the operator, and every rescan would repeat it.
    std::lock_guard guard(m_accessLock);
    if (!m_deniedMice.insert(node.physicalKey).second) return;
    std::fprintf(stderr,
                 "mptool: no permission to open %s (device %04x:%04x); "
                 "see README: Access to the mice (udev rule)\n",
                 path.c_str(), node.vendorId, node.productId);
    if (m_accessDenied) m_accessDenied(path);
}

void HidrawSystem::SetAccessDeniedSink(AccessDeniedSink sink) {
    std::lock_guard guard(m_accessLock);
    m_accessDenied = std::move(sink);
}

bool HidrawSystem::SetEventSink(HidEventSink sink) {
    m_monitor.reset();  // joins the old thread: its sink is never called again
    if (!sink) return true;
    m_monitor = UdevMonitor::Start(m_sysfs, std::move(sink));
    return m_monitor != nullptr;
}

}  // namespace device::hidraw

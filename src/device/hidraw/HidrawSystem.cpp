#include "device/hidraw/HidrawSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "device/DeviceIds.h"
#include "device/hidraw/HidrawDevice.h"
#include "device/hidraw/UdevMonitor.h"
#include "platform/text/Text.h"

namespace device::hidraw {

namespace {

// Device paths hold at most 260 UTF-16 units, the terminator included.
constexpr size_t MaxPathUnits = 259;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Orders digit runs by their value, so hidraw2 comes before hidraw10 and port 1-2 before 1-10.
// Strings that differ only in leading zeros fall back to plain order, keeping the order total.
bool NaturalLess(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t iEnd = i;
            size_t jEnd = j;
            while (iEnd < a.size() && IsDigit(a[iEnd])) ++iEnd;
            while (jEnd < b.size() && IsDigit(b[jEnd])) ++jEnd;
            size_t iStart = i;
            size_t jStart = j;
            while (iStart + 1 < iEnd && a[iStart] == '0') ++iStart;
            while (jStart + 1 < jEnd && b[jStart] == '0') ++jStart;
            const std::string_view x = a.substr(iStart, iEnd - iStart);
            const std::string_view y = b.substr(jStart, jEnd - jStart);
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = iEnd;
            j = jEnd;
        } else {
            if (a[i] != b[j]) {
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            }
            ++i;
            ++j;
        }
    }
    if (i < a.size() || j < b.size()) return j < b.size();
    return a < b;
}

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
    for (const std::string& name : m_sysfs.NodeNames()) {
        auto node = m_sysfs.ReadNode(name);
        if (!node) continue;  // gone since the directory was read
        std::string path = m_devRoot + "/" + name;
        std::u16string widePath = text::FromUtf8(path);
        if (widePath.size() > MaxPathUnits) continue;
        HidInterfaceInfo info;
        info.path = std::move(widePath);
        info.physicalKey = std::move(node->physicalKey);
        info.instanceKey = std::move(node->instanceKey);
        info.portPath = std::move(node->portPath);
        listed.push_back({std::move(info), std::move(path)});
    }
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

std::unique_ptr<IHidDevice> HidrawSystem::Open(std::u16string_view path) {
    const std::string utf8Path = text::ToUtf8(path);
    const auto name = NodeNameOf(utf8Path);
    if (!name) return nullptr;

    int error = 0;
    std::unique_ptr<HidrawDevice> device = HidrawDevice::Open(utf8Path, error);
    if (!device) {
        if (error == EACCES || error == EPERM) {
            const auto node = m_sysfs.ReadNode(*name);
            if (node && IsDeviceOfInterest(*node)) WarnNoAccessOnce(utf8Path, *node);
        }
        return nullptr;
    }
    // Only the USB device knows its release number. A node number handed to another device
    // since the open would show a different identity: then the version stays unknown.
    const HidAttributes attributes = device->GetAttributes();
    if (const auto node = m_sysfs.ReadNode(*name); node && node->identityKnown &&
                                                   node->vendorId == attributes.VendorID &&
                                                   node->productId == attributes.ProductID) {
        device->SetVersionNumber(node->versionNumber);
    }
    return device;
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

/*
 * Wraps a hidraw system and moves each boot-loader mouse whose usbfs node this process may read
 * and write onto a direct USB connection. ListInterfaces takes the hidraw listing, rewrites
 * qualifying entries to "<node>#<interface>" paths, groups them per mouse in m_mice, and keeps
 * listing held mice, which have lost their hidraw nodes, until their devnum changes. Open splits
 * such a path, finds the remembered mouse, and opens one UsbConnection for all its interfaces on
 * the first call; every later handle shares it. Other paths go to hidraw. m_lock guards m_mice,
 * m_noted and m_released.
 */
#include "device/usb/UsbHidSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "device/DeviceIds.h"
#include "device/SharedHidHandle.h"
#include "device/hidraw/NaturalOrder.h"
#include "device/usb/UsbHidInterface.h"
#include "platform/text/Text.h"

namespace device::usb {

namespace {

// Device paths hold at most 260 UTF-16 units, the terminator included.
constexpr size_t MaxPathUnits = 259;

// Three-digit zero-padded bus and device numbers under devRoot: bus 1, device 5 with "/dev" gives
// "/dev/bus/usb/001/005".
std::string UsbNodePath(const std::string& devRoot, int bus, int device) {
    char name[32];
    std::snprintf(name, sizeof name, "/bus/usb/%03d/%03d", bus, device);
    return devRoot + name;
}

// "<node>#<interface>" back into its parts; false for anything else.
bool SplitUsbPath(std::string_view path, std::string& node, int& interfaceNumber) {
    // The part after the last '#' must be one to three decimal digits (path.size() - hash at most
    // 4): "…/005#1" gives node "…/005" and interface 1, while "…#", "…#1234" or "…#a" are refused
    // and such paths go to hidraw.
    const size_t hash = path.rfind('#');
    if (hash == std::string_view::npos || hash + 1 == path.size() || path.size() - hash > 4) {
        return false;
    }
    int number = 0;
    for (const char c : path.substr(hash + 1)) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    node = std::string(path.substr(0, hash));
    interfaceNumber = number;
    return true;
}

// Yields -1 when devnum cannot be opened or parsed. A recorded device number is never -1, because
// AsUsb refuses negative ones, so a vanished folder never counts as attached.
int ReadDeviceNumber(const std::filesystem::path& folder) {
    std::ifstream in(folder / "devnum");
    int number = -1;
    if (!(in >> number)) return -1;
    return number;
}

}  // namespace

UsbHidSystem::UsbHidSystem(Options options)
    : m_options(std::move(options)), m_hidraw(m_options.sysRoot, m_options.devRoot) {}

UsbHidSystem::~UsbHidSystem() {
    // Events are stopped before the mice are cleared under the lock.
    m_hidraw.SetEventSink(nullptr);
    // The connections give the interfaces back to the kernel's driver as they close.
    std::lock_guard guard(m_lock);
    m_mice.clear();
}

void UsbHidSystem::SetAccessDeniedSink(hidraw::HidrawSystem::AccessDeniedSink sink) {
    m_hidraw.SetAccessDeniedSink(std::move(sink));
}

bool UsbHidSystem::SetEventSink(HidEventSink sink) {
    return m_hidraw.SetEventSink(std::move(sink));
}

void UsbHidSystem::NoteHidrawOnce(const std::string& key, const std::string& why) {
    // Keyed by the mouse's physical key, so each reason reaches stderr once per system object
    // however many listings repeat it.
    if (!m_noted.insert(key).second) return;
    std::fprintf(stderr, "mptool: %s; spoken to through hidraw, where one silent mouse holds up "
                         "the others\n", why.c_str());
    std::fflush(stderr);
}

std::optional<UsbHidSystem::Interface> UsbHidSystem::AsUsb(const HidInterfaceInfo& entry,
                                                           const hidraw::HidrawNode& node,
                                                           std::string& nodePath) {
    // Only entries of known identity are candidates; forceHidraw keeps every entry on hidraw.
    if (m_options.forceHidraw || !entry.identityKnown) return std::nullopt;
    if (entry.attributes.VendorID != IspVendorId || entry.attributes.ProductID != IspProductId) {
        return std::nullopt;  // only the boot loader's reports go through usbfs
    }
    // A negative bus, device or interface number means the hidraw node had no USB parent to map.
    if (node.busNumber < 0 || node.deviceNumber < 0 || node.interfaceNumber < 0) {
        NoteHidrawOnce(entry.physicalKey,
                       "the boot loader at " + text::ToUtf8(entry.path) + " has no USB parent");
        return std::nullopt;
    }
    nodePath = UsbNodePath(m_options.devRoot, node.busNumber, node.deviceNumber);
    // Asks the file system, opens nothing: the node is opened once, at the binding.
    if (faccessat(AT_FDCWD, nodePath.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
        NoteHidrawOnce(entry.physicalKey, "the boot loader on USB port " + node.portPath +
                                              " cannot use " + nodePath + " (" +
                                              std::strerror(errno) + ")");
        return std::nullopt;
    }
    Interface usb;
    usb.number = node.interfaceNumber;
    usb.info = entry;
    usb.info.path = text::FromUtf8(nodePath + "#" + std::to_string(node.interfaceNumber));
    usb.info.instanceKey = node.physicalKey + "/devnum-" + std::to_string(node.deviceNumber);
    // Checked on the built path, so a long devRoot alone can keep an entry on hidraw.
    if (usb.info.path.size() > MaxPathUnits) return std::nullopt;
    return usb;
}

bool UsbHidSystem::StillAttached(const UsbMouse& mouse) const {
    // A re-attached device at the same sysfs folder is told apart by its devnum, which no longer
    // matches the recorded one.
    return ReadDeviceNumber(mouse.sysfsPath) == mouse.deviceNumber;
}

std::vector<HidInterfaceInfo> UsbHidSystem::ListInterfaces() {
    // Taken before m_lock, so hidraw's enumeration runs outside this system's lock.
    std::vector<HidInterfaceInfo> hidrawListing = m_hidraw.ListInterfaces();

    std::vector<HidInterfaceInfo> listed;
    std::vector<std::shared_ptr<UsbConnection>> letGo;  // closed after the lock is let go
    {
        std::lock_guard guard(m_lock);
        // Collects this listing's usbfs mice by instance key; operator[] creates a mouse at its
        // first interface, and later interfaces of the same device are appended to it.
        std::map<std::string, UsbMouse> seen;
        for (HidInterfaceInfo& entry : hidrawListing) {
            const auto node = m_hidraw.NodeOf(entry.path);
            std::string nodePath;
            std::optional<Interface> usb;
            // An entry with no hidraw node record, or one refused by AsUsb, is listed unchanged.
            if (node) usb = AsUsb(entry, *node, nodePath);
            if (!usb) {
                listed.push_back(std::move(entry));
                continue;
            }
            UsbMouse& mouse = seen[usb->info.instanceKey];
            mouse.nodePath = nodePath;
            mouse.sysfsPath = node->physicalKey;
            mouse.deviceNumber = node->deviceNumber;
            mouse.interfaces.push_back(*usb);
            listed.push_back(usb->info);
        }
        // A held mouse has no hidraw nodes: it is listed as it was when it was taken over, for
        // as long as its USB device is there.
        for (auto it = m_mice.begin(); it != m_mice.end();) {
            UsbMouse& held = it->second;
            // A mouse remembered from an earlier listing but never opened is forgotten here, and
            // re-added below if this listing still sees it.
            if (!held.connection) {
                it = m_mice.erase(it);
                continue;
            }
            // Its counters go into m_released before the connection is moved out, so
            // MeasuredLatency still counts them. letGo outlives the lock, so the map's reference
            // is dropped after the lock is released.
            if (!StillAttached(held)) {
                m_released.answered += held.connection->Answered();
                m_released.slowestUs =
                    std::max(m_released.slowestUs, held.connection->SlowestAnswerUs());
                letGo.push_back(std::move(held.connection));
                it = m_mice.erase(it);
                continue;
            }
            // A held mouse already seen through hidraw was listed above, so only one with no
            // hidraw entries gets its remembered interfaces listed.
            if (!seen.count(it->first)) {
                for (const Interface& usb : held.interfaces) listed.push_back(usb.info);
            }
            ++it;
        }
        // Mice not held yet are remembered as listed, so the binding knows both interfaces.
        for (auto& [key, mouse] : seen) {
            // emplace only for new keys, so a held mouse keeps its connection and recorded
            // interfaces instead of this listing's copy.
            if (!m_mice.count(key)) m_mice.emplace(key, std::move(mouse));
        }
    }

    // The interfaces of one device next to each other, devices in port order.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const HidInterfaceInfo& a, const HidInterfaceInfo& b) {
                         // Natural order by physical key first, then by path within one device;
                         // for example "#0" sorts before "#1" on the same node, and stable_sort
                         // keeps equal entries in hidraw's order.
                         if (a.physicalKey != b.physicalKey) {
                             return hidraw::NaturalLess(a.physicalKey, b.physicalKey);
                         }
                         return hidraw::NaturalLess(text::ToUtf8(a.path), text::ToUtf8(b.path));
                     });
    return listed;
}

std::unique_ptr<IHidDevice> UsbHidSystem::Open(std::u16string_view path) {
    const std::string utf8Path = text::ToUtf8(path);
    std::string nodePath;
    int interfaceNumber = -1;
    // A path without a '#<digits>' suffix belongs to hidraw.
    if (!SplitUsbPath(utf8Path, nodePath, interfaceNumber)) return m_hidraw.Open(path);

    std::lock_guard guard(m_lock);
    for (auto& [key, mouse] : m_mice) {
        // Mice are matched by node path and then by interface number.
        if (mouse.nodePath != nodePath) continue;
        const auto wanted =
            std::find_if(mouse.interfaces.begin(), mouse.interfaces.end(),
                         [&](const Interface& usb) { return usb.number == interfaceNumber; });
        if (wanted == mouse.interfaces.end()) continue;
        if (!StillAttached(mouse)) return nullptr;  // gone; the next listing lets go of it
        // Opens one connection over all recorded interface numbers of the mouse. On failure
        // nothing is stored, so the next Open tries again.
        if (!mouse.connection) {
            std::vector<int> numbers;
            for (const Interface& usb : mouse.interfaces) numbers.push_back(usb.number);
            std::string reason;
            auto connection =
                UsbConnection::Open(mouse.nodePath, numbers, m_options.reportTimeoutMs, reason);
            if (!connection) {
                std::fprintf(stderr, "mptool: cannot take over the boot loader on USB port %s: %s\n",
                             wanted->info.portPath.c_str(), reason.c_str());
                std::fflush(stderr);
                return nullptr;
            }
            mouse.connection = std::move(connection);
        }
        // The handle takes the attributes and caps as listed, which stay usable while the hidraw
        // node is gone.
        return std::make_unique<UsbHidInterface>(mouse.connection, interfaceNumber,
                                                 wanted->info.attributes, wanted->info.caps);
    }
    // No remembered mouse has this node and interface, for example one dropped by a listing or
    // never listed.
    return nullptr;
}

UsbHidSystem::Latency UsbHidSystem::MeasuredLatency() {
    std::lock_guard guard(m_lock);
    // Starts from the released connections' totals, adds each held connection's answered count,
    // and keeps the largest slowest answer among them.
    Latency latency = m_released;
    for (const auto& [key, mouse] : m_mice) {
        if (!mouse.connection) continue;
        latency.answered += mouse.connection->Answered();
        latency.slowestUs = std::max(latency.slowestUs, mouse.connection->SlowestAnswerUs());
    }
    return latency;
}

}  // namespace device::usb

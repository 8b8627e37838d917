/*
 * Reads what sysfs publishes about hidraw nodes below a configurable root, using plain file reads
 * capped in size. NodeNames lists the entries of class/hidraw. ReadNode resolves a node's device
 * link to its HID device and takes the vendor and product from HID_ID in that device's uevent. It
 * then climbs the parent folders to the nearest one whose uevent says DEVTYPE=usb_device, and
 * reads the port, bus, device and version numbers there and the interface number from the HID
 * device's parent. Without such a folder, the physical key is made from HID_PHYS and HID_UNIQ.
 * Every public method that takes a node name checks it with IsNodeName before building a path from
 * it.
 */
#include "device/hidraw/SysfsHidraw.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "device/FixtureMap.h"

namespace device::hidraw {

namespace fs = std::filesystem;

namespace {

// uevent files hold a few hundred bytes and report descriptors at most 4 KiB; anything far
// larger is not what it claims to be.
constexpr size_t MaxFileBytes = 64 * 1024;
// Device trees are a dozen levels deep; the bound only guards against a looping fake tree.
constexpr int MaxAncestors = 64;

// Reads in 4 KiB chunks. It gives nullopt when the file cannot be opened, a read fails, or the
// content grows past MaxFileBytes, so a partly read file is never returned. An empty file gives an
// empty string.
std::optional<std::string> ReadSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content;
    char buffer[4096];
    while (in) {
        in.read(buffer, sizeof buffer);
        content.append(buffer, static_cast<size_t>(in.gcount()));
        // The check runs after each chunk, so at most one chunk past the limit is ever held.
        if (content.size() > MaxFileBytes) return std::nullopt;
    }
    // The loop normally ends on end-of-file. Only bad() marks a real I/O error.
    if (in.bad()) return std::nullopt;
    return content;
}

// Returns the value of the first line that begins with "KEY=", without its newline. A longer key
// that starts with the same letters does not match, because the '=' must follow the key directly.
// "KEY=" alone gives an empty string.
std::optional<std::string> UeventValue(const std::string& uevent, std::string_view key) {
    size_t start = 0;
    while (start < uevent.size()) {
        size_t end = uevent.find('\n', start);
        if (end == std::string::npos) end = uevent.size();
        const std::string_view line(uevent.data() + start, end - start);
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=') {
            return std::string(line.substr(key.size() + 1));
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Trailing newlines and spaces are trimmed first. At most eight digits are accepted, so the value
// fits 32 bits, and no "0x" prefix is taken. For example, "0603\n" gives 0x603.
std::optional<uint32_t> ParseHex(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (text.empty() || text.size() > 8) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value << 4 | digit;
    }
    return value;
}

// busnum and devnum are plain decimal numbers of at most three digits.
std::optional<int> ReadDecimal(const fs::path& path) {
    auto content = ReadSmallFile(path);
    if (!content) return std::nullopt;
    while (!content->empty() && (content->back() == '\n' || content->back() == ' ')) {
        content->pop_back();
    }
    // More than three digits is refused, so the largest value is 999.
    if (content->empty() || content->size() > 3) return std::nullopt;
    int value = 0;
    for (char c : *content) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// HID_ID is "bus:vendor:product" in hexadecimal, e.g. "0003:00000603:00001020".
bool ParseHidId(std::string_view id, uint16_t& vendor, uint16_t& product) {
    // The bus field is skipped. In the example, vendor 00000603 parses to 0x0603 and product
    // 00001020 to 0x1020, and any value above 0xFFFF is refused.
    const size_t first = id.find(':');
    if (first == std::string_view::npos) return false;
    const size_t second = id.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    const auto v = ParseHex(id.substr(first + 1, second - first - 1));
    const auto p = ParseHex(id.substr(second + 1));
    if (!v || !p || *v > 0xFFFF || *p > 0xFFFF) return false;
    vendor = static_cast<uint16_t>(*v);
    product = static_cast<uint16_t>(*p);
    return true;
}

// USB HID devices name each interface's HID device "<usb path>/inputN"; a virtual device
// that copies that form must still group its interfaces together.
std::string_view WithoutInputSuffix(std::string_view phys) {
    // For example, "usb-1-2/input1" becomes "usb-1-2". A last part of just "input", or "inputA",
    // leaves the string unchanged.
    const size_t slash = phys.rfind('/');
    if (slash == std::string_view::npos) return phys;
    const std::string_view last = phys.substr(slash + 1);
    constexpr std::string_view input = "input";
    if (last.size() <= input.size() || last.substr(0, input.size()) != input) return phys;
    const std::string_view digits = last.substr(input.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return phys;
    }
    return phys.substr(0, slash);
}

}  // namespace

SysfsHidraw::SysfsHidraw(fs::path root) : m_root(std::move(root)) {}

bool SysfsHidraw::IsNodeName(std::string_view name) {
    constexpr std::string_view prefix = "hidraw";
    // Rejecting bare "hidraw" and anything other than digits after it keeps '/' and ".." out of
    // the paths built from the name.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    const std::string_view digits = name.substr(prefix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> SysfsHidraw::NodeNames() const {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator it(m_root / "class" / "hidraw", error);
    if (error) return names;
    // An iteration error stops the listing but keeps the names found so far.
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::string name = it->path().filename().string();
        if (IsNodeName(name)) names.push_back(std::move(name));
    }
    return names;
}

std::optional<HidrawNode> SysfsHidraw::ReadNode(std::string_view name) const {
    if (!IsNodeName(name)) return std::nullopt;
    std::error_code error;
    // Resolves the class entry's symlink to the node's real folder. A node that is gone makes this
    // fail and gives nullopt.
    const fs::path nodeDir = fs::canonical(m_root / "class" / "hidraw" / name, error);
    if (error) return std::nullopt;

    HidrawNode node;
    node.name = std::string(name);

    const fs::path hidDir = fs::canonical(nodeDir / "device", error);
    if (error) {
        // Without its HID device the node stands alone.
        node.physicalKey = nodeDir.string();
        node.instanceKey = nodeDir.string();
        return node;
    }
    node.instanceKey = hidDir.string();

    // Without a readable uevent, HID_ID is not found and identityKnown stays false.
    const std::string hidUevent = ReadSmallFile(hidDir / "uevent").value_or(std::string());
    if (const auto id = UeventValue(hidUevent, "HID_ID")) {
        node.identityKnown = ParseHidId(*id, node.vendorId, node.productId);
    }

    // The climb stops at the canonical root, at the filesystem root, or after MaxAncestors levels.
    // It does not run at all when the root itself cannot be resolved, because error is then set.
    const fs::path root = fs::canonical(m_root, error);
    fs::path dir = hidDir.parent_path();
    for (int level = 0; level < MaxAncestors && !error && dir != root && dir != dir.parent_path();
         ++level, dir = dir.parent_path()) {
        const auto uevent = ReadSmallFile(dir / "uevent");
        // Folders without a uevent or with another DEVTYPE are skipped, so the nearest usb_device
        // ancestor is the one used.
        if (!uevent || UeventValue(*uevent, "DEVTYPE") != "usb_device") continue;
        node.physicalKey = dir.string();
        // The USB device folder's name is the port path, for example "1-2.3".
        node.portPath = dir.filename().string();
        if (const auto bcd = ReadSmallFile(dir / "bcdDevice")) {
            const auto version = ParseHex(*bcd);
            // bcdDevice is hexadecimal, for example "0110" gives 0x0110. An unreadable or
            // too-large value leaves 0.
            if (version && *version <= 0xFFFF) node.versionNumber = static_cast<uint16_t>(*version);
        }
        // These stay -1 when busnum or devnum is missing or is not a number of one to three
        // digits.
        node.busNumber = ReadDecimal(dir / "busnum").value_or(-1);
        node.deviceNumber = ReadDecimal(dir / "devnum").value_or(-1);
        // The HID device's parent is the USB interface; its number is hexadecimal in sysfs.
        if (const auto number = ReadSmallFile(hidDir.parent_path() / "bInterfaceNumber")) {
            const auto value = ParseHex(*number);
            if (value && *value <= 0xFF) node.interfaceNumber = static_cast<int>(*value);
        }
        return node;
    }

    // Reached only when no USB device ancestor was found.
    const std::string phys = UeventValue(hidUevent, "HID_PHYS").value_or(std::string());
    const std::string uniq = UeventValue(hidUevent, "HID_UNIQ").value_or(std::string());
    if (!phys.empty() || !uniq.empty()) {
        // Cannot be mistaken for a sysfs path, which always starts with '/'.
        node.physicalKey = "hid:" + std::string(WithoutInputSuffix(phys)) + "|" + uniq;
    } else {
        node.physicalKey = hidDir.string();
    }
    return node;
}

bool SysfsHidraw::UsbPortPresent(std::string_view portPath) const {
    std::string hub;
    int number = 0;
    // A port path that SplitUsbPort rejects counts as absent.
    if (!SplitUsbPort(portPath, hub, number)) return false;
    const auto content = ReadSmallFile(m_root / "bus" / "usb" / "devices" / hub / "maxchild");
    if (!content) return false;
    int ports = 0;
    // Takes the leading decimal digits of maxchild and stops at the newline. Counts above 1000 are
    // refused, and an empty file gives 0 ports.
    for (char c : *content) {
        if (c < '0' || c > '9') break;
        ports = ports * 10 + (c - '0');
        if (ports > 1000) return false;
    }
    return number <= ports;
}

std::vector<uint8_t> SysfsHidraw::ReadReportDescriptor(std::string_view name) const {
    if (!IsNodeName(name)) return {};
    const auto content =
        ReadSmallFile(m_root / "class" / "hidraw" / name / "device" / "report_descriptor");
    if (!content) return {};
    // Each byte of the file becomes one descriptor byte.
    return std::vector<uint8_t>(content->begin(), content->end());
}

}  // namespace device::hidraw

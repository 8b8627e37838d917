// The device-path tables discovery fills and the slots are bound by: the k-th mouse found
// (its data and command interfaces) and the mouse bound to each slot. The main dialog holds
// them; discovery works on them without knowing the dialog.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int SlotCount = 16;
constexpr int PathChars = 260;  // device paths: at most 259 UTF-16 units and the terminator

// Copies a path into a fixed table entry. A path that does not fit (259 units) is not
// truncated: the entry is cleared and false is returned.
bool CopyPath(char16_t (&to)[PathChars], std::u16string_view from);
std::u16string_view PathView(const char16_t (&path)[PathChars]);

namespace device {

// A mouse found on a port the fixture map does not have: never bound, never written.
struct UnmappedMouse {
    std::string portPath;  // empty: a device without a USB port
    std::string instanceKey;
};

struct DeviceTables {
    char16_t m_slotDataPath[SlotCount][PathChars] = {};
    char16_t m_slotCommandPath[SlotCount][PathChars] = {};
    char16_t m_foundDataPath[SlotCount][PathChars] = {};
    char16_t m_foundCommandPath[SlotCount][PathChars] = {};
    // Which attachment of the device each bound slot and found entry is (HidInterfaceInfo).
    std::string m_slotInstance[SlotCount];
    std::string m_foundInstance[SlotCount];
    // The USB port each bound slot's and found entry's mouse sits on.
    std::string m_slotPort[SlotCount];
    std::string m_foundPort[SlotCount];
    // The fixture's sockets (FixtureMap.h). Without fixture mode the lowest free slot binds;
    // with it only a socket's mouse binds, to its socket's slot: a map whose every entry was
    // refused binds nothing rather than every mouse in arrival order.
    bool m_fixtureMode = false;
    std::string m_fixturePort[SlotCount];
    // The mice of the last enumeration that sit on no socket of the fixture map.
    std::vector<UnmappedMouse> m_unmappedFound;
    // The identity of a mouse running its product firmware.
    int32_t m_productId = 0;
    int32_t m_vendorId = 0;
    // The boot loader's version, of the last data interface found.
    uint16_t m_ispVersion = 0;
    std::u16string m_ispVersionText;
};

}  // namespace device

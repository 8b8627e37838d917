/*
 * Reads and writes the fixture map in section "Fixture" of config.ini through the private-profile
 * layer, one key per slot. ReadFixtureMap checks each stored port and leaves out bad or repeated
 * ones, telling why in problems. WriteFixtureMap blanks every slot's key before it writes the
 * ports the map holds. Both name their keys through KeyOf, so they agree on the numbering.
 */
#include "firmware/FixtureConfig.h"

#include "platform/profile/PrivateProfile.h"
#include "platform/text/Text.h"

namespace {

std::u16string KeyOf(int slot) {
    // Slots count from 0 in code and from 1 in the file: slot 0 is "Slot1".
    return text::FormatText(u"Slot%d", {static_cast<long long>(slot + 1)});
}

}  // namespace

device::FixtureMap ReadFixtureMap(const std::filesystem::path& config,
                                  std::vector<std::string>& problems) {
    device::FixtureMap map;
    for (int slot = 0; slot < SlotCount; ++slot) {
        const std::string port = text::ToUtf8(
            profile::GetPrivateProfileString(u"Fixture", KeyOf(slot), u"", 64, config));
        // A missing or empty key leaves the slot free and adds no problem.
        if (port.empty()) continue;
        const std::string where = "[Fixture] Slot" + std::to_string(slot + 1) + "=" + port;
        if (!device::IsUsbPortPath(port)) {
            problems.push_back(where + " is not a USB port (such as 1-2.3): slot " +
                               std::to_string(slot + 1) + " is left out of the fixture");
            continue;
        }
        // The earliest slot naming a port keeps it: with Slot2 and Slot5 both "1-2.3", slot 5 is
        // dropped.
        if (const int earlier = map.SlotOfPort(port); earlier >= 0) {
            problems.push_back(where + " is slot " + std::to_string(earlier + 1) +
                               "'s port already: slot " + std::to_string(slot + 1) +
                               " is left out of the fixture");
            continue;
        }
        map.m_slotPort[slot] = port;
    }
    return map;
}

bool WriteFixtureMap(const std::filesystem::path& config, const device::FixtureMap& map,
                     std::string& error) {
    for (int slot = 0; slot < SlotCount; ++slot) {
        // This first pass empties all keys, so a later failed write leaves no port of an older
        // map.
        if (!profile::WritePrivateProfileString(u"Fixture", KeyOf(slot), u"", config)) {
            error = profile::LastProfileError();
            return false;
        }
    }
    for (int slot = 0; slot < SlotCount; ++slot) {
        // Slots without a port stay empty from the first pass.
        if (map.m_slotPort[slot].empty()) continue;
        if (!profile::WritePrivateProfileString(u"Fixture", KeyOf(slot),
                                                text::FromUtf8(map.m_slotPort[slot]), config)) {
            error = profile::LastProfileError();
            return false;
        }
    }
    return true;
}

#include "device/Discovery.h"

#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceIds.h"
#include "device/FixtureMap.h"
#include "platform/text/Text.h"

namespace device {
namespace {

// A byte of the form 2^n - 1 leaves 8 - n burns; every other byte leaves none.
uint8_t DecodeBurnsLeft(uint8_t counter) {
    for (int n = 0; n <= 8; ++n) {
        if (counter == static_cast<uint8_t>((1u << n) - 1)) return static_cast<uint8_t>(8 - n);
    }
    return 0;
}

// Asks a mouse running its product firmware to restart into its boot loader. All buffers are
// as long as the interface's own feature report.
bool SwitchToIsp(device::IHidDevice& device, size_t reportLength) {
    // Departure: a report that cannot carry the request or its answer is not sent.
    if (reportLength < 3) return false;
    std::vector<uint8_t> buffer(reportLength, 0);
    buffer[0] = CommandReportId;
    buffer[1] = 'I';
    if (!device.SetFeature(buffer)) return false;
    buffer[1] = 0x03;
    if (!device.GetFeature(buffer)) return false;
    if (buffer[1] != 0xF9 || buffer[2] != 0x02) return false;
    std::vector<uint8_t> leave(reportLength, 0);
    leave[0] = CommandReportId;
    leave[1] = 'u';
    device.SetFeature(leave);  // the mouse leaves at once; whether it answers does not matter
    return true;
}

// Whether path is one of the table's entries, compared without regard to case.
bool TableHasPath(const char16_t (&table)[SlotCount][PathChars], std::u16string_view path) {
    for (int k = 0; k < SlotCount; ++k) {
        if (text::EqualsIgnoreCase(path, PathView(table[k]))) return true;
    }
    return false;
}

struct FoundInterface {
    std::u16string path;
    std::string physicalKey;
    std::string instanceKey;
    std::string portPath;
};

void NoteUnmapped(DeviceTables& tables, const HidInterfaceInfo& info) {
    for (const UnmappedMouse& mouse : tables.m_unmappedFound) {
        if (mouse.instanceKey == info.instanceKey) return;
    }
    tables.m_unmappedFound.push_back({info.portPath, info.instanceKey});
}

struct FoundMouse {
    const FoundInterface* data;
    const FoundInterface* command;
};

bool IsBoundTo(const DeviceTables& tables, std::u16string_view dataPath,
               const std::string& instance) {
    for (int i = 0; i < SlotCount; ++i) {
        if (tables.m_slotInstance[i] == instance &&
            text::EqualsIgnoreCase(dataPath, PathView(tables.m_slotDataPath[i]))) {
            return true;
        }
    }
    return false;
}

}  // namespace

int32_t EnumerateDevices(IHidSystem& hid, DeviceTables& tables) {
    auto& m_foundDataPath = tables.m_foundDataPath;
    auto& m_foundCommandPath = tables.m_foundCommandPath;
    auto& m_foundInstance = tables.m_foundInstance;
    for (int k = 0; k < SlotCount; ++k) {
        m_foundDataPath[k][0] = u'\0';
        m_foundCommandPath[k][0] = u'\0';
        m_foundInstance[k].clear();
        tables.m_foundPort[k].clear();
    }
    tables.m_unmappedFound.clear();
    const bool fixture = tables.m_fixtureMode;

    std::vector<FoundInterface> dataInterfaces;
    std::vector<FoundInterface> commandInterfaces;
    for (const HidInterfaceInfo& info : hid.ListInterfaces()) {
        if (info.path.size() >= PathChars) continue;  // would not fit a path table entry
        // Identity and capabilities come with the listing: opening every node on every scan
        // would stall every slot's reports behind a silent mouse (see device/Hid.h).
        if (!info.identityKnown) continue;
        const HidAttributes& attributes = info.attributes;
        const HidCaps& caps = info.caps;
        const bool ispMode = attributes.VendorID == IspVendorId &&
                             attributes.ProductID == IspProductId &&
                             caps.UsagePage == VendorUsagePage;
        const bool appMode = attributes.VendorID == tables.m_vendorId &&
                             attributes.ProductID == tables.m_productId &&
                             caps.UsagePage == VendorUsagePage;
        // A fixture's station touches its sockets only: a mouse elsewhere (a technician's
        // bench mouse, one in the wrong socket) is neither switched nor bound.
        if (fixture && (ispMode || appMode) &&
            FixtureSlotOfPort(tables.m_fixturePort, info.portPath) < 0) {
            NoteUnmapped(tables, info);
            continue;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (ispMode && caps.FeatureReportByteLength == DataReportLength) {
                tables.m_ispVersion = attributes.VersionNumber;
                tables.m_ispVersionText =
                    text::FormatText(u"%0004x", {static_cast<long long>(tables.m_ispVersion)});
                dataInterfaces.push_back(
                    {info.path, info.physicalKey, info.instanceKey, info.portPath});
                break;
            }
            if (ispMode && caps.FeatureReportByteLength == CommandReportLength) {
                commandInterfaces.push_back(
                    {info.path, info.physicalKey, info.instanceKey, info.portPath});
                break;
            }
            if (appMode) {
                // Only a mouse in its product firmware is opened here: it has to be asked to
                // restart into its loader, and leaves at once.
                std::unique_ptr<IHidDevice> device = hid.Open(info.path);
                if (!device) break;
                if (SwitchToIsp(*device, caps.FeatureReportByteLength)) break;
                continue;
            }
            break;
        }
    }

    // Departure: interfaces pair by the mouse they belong to, not by position. Entry k of
    // both tables must belong to one mouse: pairing by position alone would join a
    // half-enumerated mouse's data interface to its neighbour's command interface, and the
    // burn would then write one device through another's command channel. A mouse whose
    // other interface is not there yet waits for a later enumeration.
    std::vector<FoundMouse> mice;
    std::vector<bool> commandUsed(commandInterfaces.size(), false);
    for (const FoundInterface& data : dataInterfaces) {
        for (size_t c = 0; c < commandInterfaces.size(); ++c) {
            if (commandUsed[c] || commandInterfaces[c].physicalKey != data.physicalKey) continue;
            commandUsed[c] = true;
            mice.push_back({&data, &commandInterfaces[c]});
            break;
        }
    }

    // Departure: the bound mice take the tables first. The tables hold sixteen mice: with more mice attached than
    // slots, one on a lower port must never push a bound mouse out of the tables, where the
    // next removal would take it for gone and unbind it mid-burn. The rest wait for a free
    // entry in listing order.
    int32_t count = 0;
    for (const bool boundPass : {true, false}) {
        for (const FoundMouse& mouse : mice) {
            if (count >= SlotCount) break;
            if (IsBoundTo(tables, mouse.data->path, mouse.data->instanceKey) != boundPass) continue;
            CopyPath(m_foundDataPath[count], mouse.data->path);
            CopyPath(m_foundCommandPath[count], mouse.command->path);
            m_foundInstance[count] = mouse.data->instanceKey;
            tables.m_foundPort[count] = mouse.data->portPath;
            ++count;
        }
    }
    return count;
}

std::vector<int> SlotsWithVanishedPorts(IHidSystem& hid, const DeviceTables& tables) {
    std::vector<int> slots;
    for (int i = 0; i < SlotCount; ++i) {
        if (!tables.m_fixturePort[i].empty() && !hid.UsbPortPresent(tables.m_fixturePort[i]))
            slots.push_back(i);
    }
    return slots;
}

bool QueryBurnsLeft(IHidSystem& hid, std::u16string_view dataPath, bool& limited, uint8_t& left) {
    limited = false;
    left = 0;
    std::unique_ptr<IHidDevice> device = hid.Open(dataPath);
    if (!device || device->GetCaps().FeatureReportByteLength == 0) return false;
    const uint8_t query[CommandReportLength] = {CommandReportId, 'R', 0xF0, 0xFC, 0x04, 0x00};
    if (!device->SetFeature(query)) return false;
    uint8_t reply[CommandReportLength] = {CommandReportId, 'r', 0, 0, 0, 0};
    if (!device->GetFeature(reply)) return false;
    if (reply[2] == 'a') {
        limited = true;
        left = DecodeBurnsLeft(reply[5]);
    }
    return true;
}

void BindFoundDevices(IHidSystem& hid, DeviceTables& tables, ISlotBinder& binder) {
    auto& m_foundDataPath = tables.m_foundDataPath;
    auto& m_slotDataPath = tables.m_slotDataPath;
    for (int k = 0; k < SlotCount; ++k) {
        const std::u16string_view found = PathView(m_foundDataPath[k]);
        if (found.empty()) continue;

        if (TableHasPath(m_slotDataPath, found)) continue;  // already bound

        std::unique_lock lock = binder.LockSlots();
        int slot;
        if (tables.m_fixtureMode) {
            // The socket's slot, whatever the order the mice came in; one still bound to a
            // mouse whose removal is not handled yet keeps this one waiting.
            slot = FixtureSlotOfPort(tables.m_fixturePort, tables.m_foundPort[k]);
            if (slot < 0 || !binder.BindSlot(slot)) continue;
        } else {
            slot = binder.BindLowestFreeSlot();
            if (slot < 0) continue;  // all sixteen bound: the mouse waits for a free slot
        }

        CopyPath(m_slotDataPath[slot], found);
        CopyPath(tables.m_slotCommandPath[slot], PathView(tables.m_foundCommandPath[k]));
        tables.m_slotInstance[slot] = tables.m_foundInstance[k];
        tables.m_slotPort[slot] = tables.m_foundPort[k];

        // The remaining-burns query, still under the lock so no worker starts this slot
        // half-bound.
        bool limited = false;
        uint8_t left = 0;
        QueryBurnsLeft(hid, found, limited, left);
        binder.SlotBound(slot, limited, left);
    }
}

void UnbindMissingDevices(DeviceTables& tables, ISlotBinder& binder) {
    for (int i = 0; i < SlotCount; ++i) {
        const std::u16string_view bound = PathView(tables.m_slotDataPath[i]);
        if (bound.empty()) continue;
        bool present = false;
        for (int k = 0; k < SlotCount && !present; ++k) {
            present = tables.m_foundInstance[k] == tables.m_slotInstance[i] &&
                      text::EqualsIgnoreCase(bound, PathView(tables.m_foundDataPath[k]));
        }
        if (present) continue;

        // Departure: a slot is bound to one attachment, so a mouse gone and back under the
        // same node names is unbound here too, not only by a removal.
        std::unique_lock lock = binder.LockSlots();
        tables.m_slotDataPath[i][0] = u'\0';
        tables.m_slotInstance[i].clear();
        tables.m_slotPort[i].clear();
        binder.SlotUnbound(i);
    }
}

}  // namespace device

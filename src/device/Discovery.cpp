// Finding the mice, pairing each one's data and command interfaces, binding them to slots,
// and unbinding the slots whose mouse has gone. Runs on the UI thread.
#include <mutex>
#include <string>
#include <vector>

#include "app/CVQ18R406_MP_TOOLDlg.h"
#include "app/MessageTable.h"
#include "device/DeviceIds.h"
#include "platform/dialog/WindowMessages.h"
#include "platform/text/Text.h"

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
    if (reportLength < 3) return false;  // cannot carry the request or its answer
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
};

struct FoundMouse {
    const FoundInterface* data;
    const FoundInterface* command;
};

}  // namespace

int32_t CVQ18R406_MP_TOOLDlg::EnumerateDevices() {
    for (int k = 0; k < SlotCount; ++k) {
        m_foundDataPath[k][0] = u'\0';
        m_foundCommandPath[k][0] = u'\0';
        m_foundInstance[k].clear();
    }

    std::vector<FoundInterface> dataInterfaces;
    std::vector<FoundInterface> commandInterfaces;
    for (const device::HidInterfaceInfo& info : m_hid.ListInterfaces()) {
        if (info.path.size() >= PathChars) continue;  // would not fit a path table entry
        // Identity and capabilities come with the listing: opening every node on every scan
        // would stall every slot's reports behind a silent mouse (see device/Hid.h).
        if (!info.identityKnown) continue;
        const device::HidAttributes& attributes = info.attributes;
        const device::HidCaps& caps = info.caps;
        const bool ispMode = attributes.VendorID == IspVendorId &&
                             attributes.ProductID == IspProductId &&
                             caps.UsagePage == VendorUsagePage;
        const bool appMode = attributes.VendorID == m_vendorId &&
                             attributes.ProductID == m_productId &&
                             caps.UsagePage == VendorUsagePage;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (ispMode && caps.FeatureReportByteLength == DataReportLength) {
                m_ispVersion = attributes.VersionNumber;
                m_ispVersionText =
                    text::FormatText(u"%0004x", {static_cast<long long>(m_ispVersion)});
                dataInterfaces.push_back({info.path, info.physicalKey, info.instanceKey});
                break;
            }
            if (ispMode && caps.FeatureReportByteLength == CommandReportLength) {
                commandInterfaces.push_back({info.path, info.physicalKey, info.instanceKey});
                break;
            }
            if (appMode) {
                // Only a mouse in its product firmware is opened here: it has to be asked to
                // restart into its loader, and leaves at once.
                std::unique_ptr<device::IHidDevice> device = m_hid.Open(info.path);
                if (!device) break;
                if (SwitchToIsp(*device, caps.FeatureReportByteLength)) break;
                continue;
            }
            break;
        }
    }

    // Entry k of both tables must belong to one mouse: pairing by position alone would join a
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

    // The tables hold sixteen mice. The bound ones go first: with more mice attached than
    // slots, one on a lower port must never push a bound mouse out of the tables, where the
    // next removal would take it for gone and unbind it mid-burn. The rest wait for a free
    // entry in listing order.
    int32_t count = 0;
    for (const bool boundPass : {true, false}) {
        for (const FoundMouse& mouse : mice) {
            if (count >= SlotCount) break;
            if (IsBoundTo(mouse.data->path, mouse.data->instanceKey) != boundPass) continue;
            CopyPath(m_foundDataPath[count], mouse.data->path);
            CopyPath(m_foundCommandPath[count], mouse.command->path);
            m_foundInstance[count] = mouse.data->instanceKey;
            ++count;
        }
    }
    return count;
}

bool CVQ18R406_MP_TOOLDlg::IsBoundTo(std::u16string_view dataPath,
                                     const std::string& instance) const {
    for (int i = 0; i < SlotCount; ++i) {
        if (m_slotInstance[i] == instance &&
            text::EqualsIgnoreCase(dataPath, PathView(m_slotDataPath[i]))) {
            return true;
        }
    }
    return false;
}

void CVQ18R406_MP_TOOLDlg::BindFoundDevices() {
    for (int k = 0; k < SlotCount; ++k) {
        const std::u16string_view found = PathView(m_foundDataPath[k]);
        if (found.empty()) continue;

        if (TableHasPath(m_slotDataPath, found)) continue;  // already bound

        std::unique_lock lock(burnLock);
        int slot = -1;
        for (int i = 0; i < SlotCount; ++i) {
            if (slotPresent[i] == 0) {
                slot = i;
                break;
            }
        }
        if (slot < 0) continue;  // all sixteen bound: the mouse waits for a free slot

        BindSlotDevice(slot);
        CopyPath(m_slotDataPath[slot], found);
        CopyPath(m_slotCommandPath[slot], PathView(m_foundCommandPath[k]));
        m_slotInstance[slot] = m_foundInstance[k];

        // The remaining-burns query, still under the lock so no worker starts this slot
        // half-bound.
        bool limited = false;
        uint8_t left = 0;
        if (std::unique_ptr<device::IHidDevice> device = m_hid.Open(found)) {
            if (device->GetCaps().FeatureReportByteLength != 0) {
                const uint8_t query[CommandReportLength] = {
                    CommandReportId, 'R', 0xF0, 0xFC, 0x04, 0x00};
                if (device->SetFeature(query)) {
                    uint8_t reply[CommandReportLength] = {CommandReportId, 'r', 0, 0, 0, 0};
                    if (device->GetFeature(reply) && reply[2] == 'a') {
                        limited = true;
                        left = DecodeBurnsLeft(reply[5]);
                    }
                }
            }
        }

        // Stored whatever the stage: the second stage of an update must check the limit of the
        // mouse that is really bound now. Only the texts wait for the update to finish.
        m_timesLimited[slot] = limited ? 1 : 0;
        m_timesLeft[slot] = left;
        if (m_ispMode[slot].load() == 0) {
            CMouseStatic& tile = m_tiles[slot];
            tile.SetLine1(
                text::FormatText(Message(MSG_DEVICE_ARRIVAL), {static_cast<long long>(slot + 1)}));
            if (limited) {
                tile.SetLine2(
                    text::FormatText(Message(MSG_TIMES_LEFT), {static_cast<long long>(left)}));
            } else {
                tile.SetLine2(u"ISP Ver:" + m_ispVersionText);
            }
            tile.SetState(TILE_YELLOW);
            tile.InvalidateTile();
        }
    }
}

bool CVQ18R406_MP_TOOLDlg::RegisterForDeviceNotifications() {
    dialog::IDialogWindow* window = m_window;
    return m_hid.SetEventSink([window](uint32_t eventCode) {
        window->PostMessage(dialog::WM_DEVICECHANGE, eventCode, 0);
    });
}

void CVQ18R406_MP_TOOLDlg::OnDeviceChange(uint32_t eventCode) {
    if (eventCode == dialog::DBT_DEVICEARRIVAL) {
        // The toggle still flips on every arrival, but waiting slots are no longer resumed on
        // every second one only: a lone interface arriving in between (an unrelated device, a
        // mouse switched out of its product firmware) would shift the pairs for good, and a
        // mouse back from its erase stage would then never get its second stage. Resuming
        // after binding, on every arrival, finds a returned mouse as soon as it is bound.
        m_arrivalToggle = !m_arrivalToggle;
        m_deviceCount.store(EnumerateDevices());
        // A mouse that left and is back under the same node names before its removal was
        // handled: its slot is freed first, so the returned mouse binds afresh.
        UnbindMissingDevices();
        BindFoundDevices();
        if (m_deviceCount.load() != 0) ResumeAfterIspStage();
    } else if (eventCode == dialog::DBT_DEVICEREMOVECOMPLETE) {
        EnumerateDevices();
        UnbindMissingDevices();
    }
    UpdateControlButtons();
}

void CVQ18R406_MP_TOOLDlg::UnbindMissingDevices() {
    for (int i = 0; i < SlotCount; ++i) {
        const std::u16string_view bound = PathView(m_slotDataPath[i]);
        if (bound.empty()) continue;
        bool present = false;
        for (int k = 0; k < SlotCount && !present; ++k) {
            present = m_foundInstance[k] == m_slotInstance[i] &&
                      text::EqualsIgnoreCase(bound, PathView(m_foundDataPath[k]));
        }
        if (present) continue;

        std::lock_guard lock(burnLock);
        RemoveSlotDevice(i);
        m_slotDataPath[i][0] = u'\0';
        m_slotInstance[i].clear();
        const bool ispStage = m_ispMode[i].load() == 1;
        CMouseStatic& tile = m_tiles[i];
        if (!ispStage) {
            tile.SetLine1(Message(MSG_NO_DEVICE));
            tile.SetLine2(u"");
        }
        m_timesLimited[i] = 0;
        m_timesLeft[i] = 0;
        tile.SetState(ispStage ? TILE_YELLOW : TILE_WHITE);
        tile.InvalidateTile();
    }
}

void CVQ18R406_MP_TOOLDlg::OnRefresh() {
    m_deviceCount.store(EnumerateDevices());
    m_deviceCount.store(EnumerateDevices());
    BindFoundDevices();
}

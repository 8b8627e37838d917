// HID access as the system uses it: list the HID interfaces present, open one by path, read
// its identity, exchange feature reports, hear arrivals and removals.
//
// Byte contract of feature reports (both directions):
//   byte 0 is the report id and counts in the length. The boot loader's command interface
//   uses report id 5 with 6 bytes (5 + 5 payload), its data interface report id 6 with 514
//   bytes (6 + 513 payload: letter + 512 data).
//   SetFeature(report): sends report.size() bytes; true = the device accepted the report.
//   GetFeature(report): the caller puts the report id in byte 0; true only when the device
//   answered with the whole report.size() bytes, which are then in report (id included).
//   WARNING (a departure): a shorter reply counts as refused: a partial reply would leave stale bytes of an
//   earlier exchange in the buffer, and those must never pass a comparison.
//   LastError(): why the handle's last SetFeature/GetFeature failed, in words an engineer on
//   the line reads: the system's error text ("Broken pipe", "Connection timed out"),
//   "short reply n of m", "timed out after N ms" or "device gone". Every Set/Get clears it
//   first, so it is empty after one that succeeded.
//
// Handles are owned and belong to one thread. A real backend keeps the interface itself open
// from the first Open until its device leaves, whatever handles come and go: opening and
// closing a node takes a lock the kernel shares across every HID device, so the tool touches
// a node once per attachment, never while other mice are being burned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace device {

struct HidAttributes {
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    uint16_t VersionNumber = 0;
};

struct HidCaps {
    uint16_t UsagePage = 0;               // of the top-level collection
    uint16_t FeatureReportByteLength = 0; // longest feature report + 1 byte of report id; 0 = none
};

class IHidDevice {
public:
    virtual ~IHidDevice() = default;
    virtual HidAttributes GetAttributes() = 0;
    virtual HidCaps GetCaps() = 0;
    virtual bool SetFeature(std::span<const uint8_t> report) = 0;
    virtual bool GetFeature(std::span<uint8_t> report) = 0;
    virtual std::string LastError() const { return {}; }
};

struct HidInterfaceInfo {
    std::u16string path;      // at most 259 UTF-16 units; longer paths are never listed
    std::string physicalKey;  // equal for the interfaces of one physical device
    // Differs every time the device is attached, even when its nodes come back under the same
    // names: a slot bound to a mouse that left and returned must notice it left.
    std::string instanceKey;
    // What Open would report, read from the system's own records (sysfs) without opening the
    // interface. identityKnown false: attributes and caps could not be read (all zero).
    bool identityKnown = false;
    HidAttributes attributes;
    HidCaps caps;
    // The USB port the device sits on as the kernel names it ("1-2.3"); empty without a USB
    // parent (a virtual device).
    std::string portPath;
};

// Event codes delivered to the sink are DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE,
// one per interface.
using HidEventSink = std::function<void(uint32_t eventCode)>;

class IHidSystem {
public:
    virtual ~IHidSystem() = default;
    // The interfaces present now, the interfaces of one physical device next to each other.
    virtual std::vector<HidInterfaceInfo> ListInterfaces() = 0;
    // nullptr when the path cannot be opened.
    virtual std::unique_ptr<IHidDevice> Open(std::u16string_view path) = 0;
    // The sink may be called from any thread; it must not block for long, nor set the sink
    // itself. Once this returns, the previous sink is never called again (a call in progress
    // has ended), so its owner may go. Returns false when notifications cannot be had (the
    // Refresh button still rescans).
    virtual bool SetEventSink(HidEventSink sink) = 0;
    // Whether the station has the USB port ("1-2.3") now, whether or not anything is plugged
    // into it: its hub is there and has that many ports. A backend that cannot tell says true.
    virtual bool UsbPortPresent(std::string_view portPath) {
        (void)portPath;
        return true;
    }
};

}  // namespace device

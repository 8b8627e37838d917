// HID report descriptors of the mice as they present themselves: the boot loader's data and
// command interfaces and the product firmware's vendor interface. The real backend's parser
// is tested on them and the virtual test mice present exactly these bytes.
#pragma once

#include <array>
#include <cstdint>

namespace device {

// Boot loader, data interface: vendor page 0xFF00, one feature report, id 6, of 513 bytes
// (a command letter and one 512-byte block), so 514 bytes with the report id.
constexpr auto IspDataReportDescriptor = std::to_array<uint8_t>({
    0x06, 0x00, 0xFF,  // Usage Page (0xFF00, vendor defined)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x06,        //   Report ID (6)
    0x09, 0x02,        //   Usage (2)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x96, 0x01, 0x02,  //   Report Count (513)
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xC0,              // End Collection
});

// Boot loader, command interface: vendor page 0xFF00, one feature report, id 5, of 5 bytes
// (a command letter and four arguments), so 6 bytes with the report id.
constexpr auto IspCommandReportDescriptor = std::to_array<uint8_t>({
    0x06, 0x00, 0xFF,  // Usage Page (0xFF00, vendor defined)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x05,        //   Report ID (5)
    0x09, 0x03,        //   Usage (3)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x05,        //   Report Count (5)
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xC0,              // End Collection
});

// Product firmware, vendor interface: vendor page 0xFF00, one feature report, id 5, of 8
// bytes, so 9 bytes with the report id. The switch to the boot loader goes through it.
constexpr auto AppModeReportDescriptor = std::to_array<uint8_t>({
    0x06, 0x00, 0xFF,  // Usage Page (0xFF00, vendor defined)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x05,        //   Report ID (5)
    0x09, 0x04,        //   Usage (4)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x08,        //   Report Count (8)
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xC0,              // End Collection
});

}  // namespace device

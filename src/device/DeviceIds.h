// The identities the tool looks for, and the report sizes of the boot loader.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef MPTOOL_APP_MODE_VENDOR_ID
#error "MPTOOL_APP_MODE_VENDOR_ID comes from the build (CMake option of the same name)"
#endif

// The mouse running its product firmware (application mode).
constexpr uint16_t AppModeVendorId = MPTOOL_APP_MODE_VENDOR_ID;
constexpr uint16_t AppModeProductId = 0x2810;
// The vendor id open hardware projects share for testing: what a build without the product's
// data matches, so it never answers for a real company's mice.
constexpr uint16_t PlaceholderVendorId = 0x1209;

// The boot loader (ISP mode): a data and a command interface.
constexpr uint16_t IspVendorId = 0x0603;
constexpr uint16_t IspProductId = 0x1020;

constexpr uint16_t VendorUsagePage = 0xFF00;

constexpr uint8_t CommandReportId = 5;
constexpr uint8_t DataReportId = 6;
constexpr size_t CommandReportLength = 6;   // report id + letter + 4 bytes
constexpr size_t DataReportLength = 514;    // report id + letter + one 512-byte block
constexpr size_t BlockSize = 512;

// Serial numbers the devices' firmware treats specially, which no mouse may receive. Only the
// low 16 bits reach a device, so they decide: 0x10000 is as reserved as 0x0000.
constexpr bool IsReservedSerial(int32_t value) {
    const uint32_t low16 = static_cast<uint32_t>(value) & 0xFFFFu;
    return low16 == 0x0000 || low16 == 0x1234 || low16 == 0xAA55 || low16 == 0xFFFF;
}

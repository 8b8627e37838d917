// Reads a HID report descriptor the way the host's HID class driver summarises it for the
// tool: the usage page of the first top-level collection and the longest feature report.
// The bytes come from the device, so every item is bounds-checked and every sum is made
// without overflow; a descriptor that cannot be read whole is unusable, never half-read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace device::hidraw {

struct ReportDescriptorInfo {
    bool usable = false;
    uint16_t usagePage = 0;                // of the first top-level application collection
    uint16_t featureReportByteLength = 0;  // longest feature report + 1 byte of report id; 0 = none
    std::string reason;                    // why the descriptor is unusable; empty when usable
};

// Bounds beyond which a descriptor is taken to be broken rather than followed.
constexpr size_t MaxCollectionDepth = 32;
constexpr size_t MaxPushDepth = 16;

// The feature length is counted as the host's class driver counts it: the bits of each
// report id's feature items, rounded up to bytes, plus one byte for the report id even when
// the device numbers no reports.
ReportDescriptorInfo ParseReportDescriptor(std::span<const uint8_t> descriptor);

}  // namespace device::hidraw

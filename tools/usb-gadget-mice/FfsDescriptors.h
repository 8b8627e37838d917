// What a mouse tells the host through FunctionFS: its interfaces, each a HID interface with
// the HID class descriptor naming its report descriptor and the interrupt-in endpoint the
// host's HID driver insists on, at full and high speed; and its (empty) string table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace gadgetmice {

// One blob for ep0's first write: the v2 header and the descriptors, little-endian.
std::vector<uint8_t> FunctionDescriptors(const std::vector<std::span<const uint8_t>>& reportDescriptors);
// The string table for ep0's second write: no strings, no languages.
std::vector<uint8_t> FunctionStrings();

}  // namespace gadgetmice

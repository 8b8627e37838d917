// The image every run burns: built into the program from an 11,500-byte file chosen at
// build time (MPTOOL_FIRMWARE_IMAGE), byte 0 at device address 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

constexpr size_t InternalFirmwareSize = 11500;
constexpr size_t FirmwareImageSize = 11776;  // 23 blocks of 512 bytes

extern const std::array<uint8_t, InternalFirmwareSize> InternalFirmware;

using FirmwareImage = std::array<uint8_t, FirmwareImageSize>;

// True when the build embedded the generated placeholder instead of the product's image:
// such a program must not be used on the line, and says so when it starts.
bool InternalFirmwareIsPlaceholder();

// A run's own buffer: InternalFirmware followed by 276 zero bytes.
std::unique_ptr<FirmwareImage> BuildFirmwareImage();

// CRC-32 (the common reflected 0xEDB88320 one, as zip and Ethernet use) of the image every
// run burns, for the production record.
uint32_t FirmwareImageCrc32();

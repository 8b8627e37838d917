/*
 * Builds the firmware image from the embedded bytes, padded with 0x00 to the full image size, and
 * computes the standard CRC-32 of that padded image.
 */
#include "firmware/InternalFirmware.h"

#include <algorithm>

#include "res/EmbeddedFirmware.h"

// InternalFirmware itself is generated from the chosen image file at build time (src/res).
static_assert(InternalFirmwareSize <= FirmwareImageSize);

std::unique_ptr<FirmwareImage> BuildFirmwareImage() {
    auto image = std::make_unique<FirmwareImage>();  // value-initialised: all 0x00
    std::copy(InternalFirmware.begin(), InternalFirmware.end(), image->begin());
    return image;
}

bool InternalFirmwareIsPlaceholder() { return MPTOOL_FIRMWARE_IS_PLACEHOLDER != 0; }

uint32_t FirmwareImageCrc32() {
    // Worked out on the first call only; every later call returns the stored value.
    static const uint32_t crc = [] {
        const std::unique_ptr<FirmwareImage> image = BuildFirmwareImage();
        uint32_t value = 0xFFFFFFFFu;
        for (uint8_t byte : *image) {
            value ^= byte;
            for (int bit = 0; bit < 8; ++bit)
                value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
        }
        return ~value;
    }();
    return crc;
}

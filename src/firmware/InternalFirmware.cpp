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

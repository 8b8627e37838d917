/*
 * Checks the built-in firmware. BuildFirmwareImage gives each caller its own buffer holding
 * InternalFirmware followed by 276 zero bytes. The embedded bytes must equal the chosen image
 * file, and the committed placeholder file must match the formula recomputed here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <vector>

#include "firmware/InternalFirmware.h"
#include "res/EmbeddedFirmware.h"

namespace {

std::vector<uint8_t> ReadBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The formula of cmake/MakePlaceholderFirmware.cmake.
std::vector<uint8_t> PlaceholderFormula() {
    // The marker is 51 characters long. Each later byte i is 1 + (73i + 29(i/256) + 17) mod 255,
    // so no byte is ever 0. For i = 51 that is 73·51 + 0 + 17 = 3740, and 3740 mod 255 = 170, so
    // the byte is 171.
    constexpr std::string_view marker = "MPTOOL PLACEHOLDER FIRMWARE - NOT FOR PRODUCTION - ";
    std::vector<uint8_t> image(marker.begin(), marker.end());
    for (size_t i = marker.size(); i < InternalFirmwareSize; ++i) {
        image.push_back(static_cast<uint8_t>(1 + (73 * i + 29 * (i / 256) + 17) % 255));
    }
    return image;
}

TEST(InternalFirmwareTest, RunImageIsTheBuiltInImageThenZeros) {
    const std::unique_ptr<FirmwareImage> image = BuildFirmwareImage();
    const std::unique_ptr<FirmwareImage> other = BuildFirmwareImage();
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image.get(), other.get());  // each run owns its own buffer

    EXPECT_TRUE(std::equal(InternalFirmware.begin(), InternalFirmware.end(), image->begin()));
    EXPECT_TRUE(std::all_of(image->begin() + InternalFirmwareSize, image->end(),
                            [](uint8_t byte) { return byte == 0x00; }));
    EXPECT_EQ(image->size() - InternalFirmwareSize, 276u);

    (*image)[0] ^= 0xFF;
    // Flipping the first byte of one image leaves the other image's first byte equal to the
    // built-in one, so the two buffers are not shared.
    EXPECT_EQ((*other)[0], InternalFirmware[0]);
}

TEST(InternalFirmwareTest, BuiltInImageIsTheChosenFileByteForByte) {
    const std::vector<uint8_t> file = ReadBytes(MPTOOL_FIRMWARE_IMAGE_FILE);
    ASSERT_EQ(file.size(), InternalFirmwareSize) << MPTOOL_FIRMWARE_IMAGE_FILE;
    EXPECT_TRUE(std::equal(file.begin(), file.end(), InternalFirmware.begin()));
}

TEST(InternalFirmwareTest, CommittedPlaceholderIsWhatTheGeneratorGives) {
    const std::vector<uint8_t> expected = PlaceholderFormula();
    EXPECT_EQ(ReadBytes(MPTOOL_PLACEHOLDER_FIRMWARE_FILE), expected);
    // So that a lost or shifted byte in the embedding cannot go unseen.
    EXPECT_NE(expected[0], 0x00);
    // The image must show more than 200 distinct byte values out of the 255 the formula can
    // produce.
    EXPECT_GT(std::set<uint8_t>(expected.begin(), expected.end()).size(), 200u);
    // The embedded image is compared with the formula only when the build chose the placeholder.
    if (MPTOOL_FIRMWARE_IS_PLACEHOLDER) {
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), InternalFirmware.begin()));
    }
}

}  // namespace

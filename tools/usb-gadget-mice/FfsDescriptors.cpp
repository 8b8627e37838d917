#include "FfsDescriptors.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

namespace gadgetmice {

namespace {

constexpr uint8_t HidClass = 0x03;
constexpr uint8_t HidDescriptorType = 0x21;
constexpr uint8_t ReportDescriptorType = 0x22;

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// Interface, HID and endpoint descriptor of interface `number`: three descriptors.
void PutInterface(std::vector<uint8_t>& out, uint8_t number, size_t reportLength, bool highSpeed) {
    // Interface: one endpoint, HID class, no boot protocol, no string. FunctionFS numbers the
    // interfaces within the function; the composite layer maps them into the configuration.
    out.insert(out.end(), {9, USB_DT_INTERFACE, number, 0, 1, HidClass, 0, 0, 0});
    // HID 1.11, no country, one class descriptor: the report descriptor and its length.
    out.insert(out.end(), {9, HidDescriptorType, 0x11, 0x01, 0, 1, ReportDescriptorType});
    Put16(out, static_cast<uint16_t>(reportLength));
    // Interrupt in, 64 bytes. Never sent on: the loader speaks only through endpoint 0.
    out.insert(out.end(), {7, USB_DT_ENDPOINT, static_cast<uint8_t>(USB_DIR_IN | (number + 1)),
                           USB_ENDPOINT_XFER_INT});
    Put16(out, 64);
    out.push_back(highSpeed ? 4 : 10);  // 1 ms at high speed (2^(4-1) microframes), 10 ms at full
}

}  // namespace

std::vector<uint8_t> FunctionDescriptors(
    const std::vector<std::span<const uint8_t>>& reportDescriptors) {
    std::vector<uint8_t> body;
    const uint32_t count = static_cast<uint32_t>(reportDescriptors.size() * 3);
    Put32(body, count);  // full speed
    Put32(body, count);  // high speed
    for (const bool highSpeed : {false, true}) {
        for (size_t i = 0; i < reportDescriptors.size(); ++i) {
            PutInterface(body, static_cast<uint8_t>(i), reportDescriptors[i].size(), highSpeed);
        }
    }
    std::vector<uint8_t> blob;
    Put32(blob, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    Put32(blob, static_cast<uint32_t>(12 + body.size()));
    Put32(blob, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    blob.insert(blob.end(), body.begin(), body.end());
    return blob;
}

std::vector<uint8_t> FunctionStrings() {
    std::vector<uint8_t> blob;
    Put32(blob, FUNCTIONFS_STRINGS_MAGIC);
    Put32(blob, 16);
    Put32(blob, 0);  // strings
    Put32(blob, 0);  // languages
    return blob;
}

}  // namespace gadgetmice

/*
 * Walks a HID report descriptor once, item by item, and reduces it to a usable flag, an
 * application usage page and a feature report length, or to a reason with the byte offset where
 * reading stopped. While walking it keeps the current global state with a fixed-size push/pop
 * stack, the collection nesting depth, and the first Usage seen since the last main item. It also
 * keeps a running bit count per report id and per report kind. Any truncated item, out-of-range
 * value, unbalanced collection or push, or oversized report ends the walk at once through
 * Unusable. Only a descriptor read to its end is summarised.
 */
#include "device/hidraw/ReportDescriptor.h"

#include <algorithm>
#include <array>

namespace device::hidraw {

namespace {

// Item types of a short item's prefix byte (bits 2-3).
constexpr uint8_t MainItem = 0;
constexpr uint8_t GlobalItem = 1;
constexpr uint8_t LocalItem = 2;

// Main item tags.
constexpr uint8_t InputTag = 0x8;
constexpr uint8_t OutputTag = 0x9;
constexpr uint8_t CollectionTag = 0xA;
constexpr uint8_t FeatureTag = 0xB;
constexpr uint8_t EndCollectionTag = 0xC;

// Global item tags.
constexpr uint8_t UsagePageTag = 0x0;
constexpr uint8_t ReportSizeTag = 0x7;
constexpr uint8_t ReportIdTag = 0x8;
constexpr uint8_t ReportCountTag = 0x9;
constexpr uint8_t PushTag = 0xA;
constexpr uint8_t PopTag = 0xB;

// Local item tags.
constexpr uint8_t UsageTag = 0x0;

constexpr uint8_t LongItemPrefix = 0xFE;
// Compared with the low byte of a Collection item's data. Higher bytes are ignored.
constexpr uint32_t ApplicationCollection = 0x01;

// A report, its id byte included, has to fit the 16-bit length the caller is given.
constexpr uint64_t MaxReportBits = (0xFFFFull - 1) * 8;

// Indexes the inner array of the per-id bit counts. ReportKinds is the array's size.
enum ReportKind { Input = 0, Output = 1, Feature = 2, ReportKinds = 3 };

// Only the globals the summary reads. Push and Pop copy the struct whole.
struct GlobalState {
    uint16_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

// Builds a result with usable left false and a reason such as "truncated item at byte 12".
ReportDescriptorInfo Unusable(const char* what, size_t offset) {
    ReportDescriptorInfo info;
    info.reason = std::string(what) + " at byte " + std::to_string(offset);
    return info;
}

}  // namespace

ReportDescriptorInfo ParseReportDescriptor(std::span<const uint8_t> descriptor) {
    if (descriptor.empty()) return Unusable("empty descriptor", 0);

    GlobalState global;
    // Holds at most MaxPushDepth saved states. pushedCount is the stack height.
    std::array<GlobalState, MaxPushDepth> pushed{};
    size_t pushedCount = 0;
    size_t depth = 0;

    // The first Usage since the last main item names the collection that follows it.
    bool haveUsage = false;
    bool usageHasPage = false;  // a 4-byte Usage carries its own page in the high half
    uint32_t usage = 0;

    bool foundApplication = false;
    uint16_t applicationPage = 0;

    // Bits per report id and kind; input and output are counted only to refuse absurd sizes.
    std::array<std::array<uint64_t, ReportKinds>, 256> bits{};

    size_t pos = 0;
    while (pos < descriptor.size()) {
        const size_t itemStart = pos;
        const uint8_t prefix = descriptor[pos];
        // Bytes left after the prefix byte. This never underflows because pos < size inside the
        // loop.
        const size_t remaining = descriptor.size() - pos - 1;

        if (prefix == LongItemPrefix) {
            // Long items carry nothing the summary needs; step over them whole.
            if (remaining < 2) return Unusable("truncated long item", itemStart);
            // A long item's second byte is its data size and the third its tag, so the whole item
            // is 3 + dataSize bytes.
            const size_t dataSize = descriptor[pos + 1];
            if (remaining - 2 < dataSize) return Unusable("truncated long item", itemStart);
            pos += 3 + dataSize;
            continue;
        }

        // The size code 3 means four bytes. For example, prefix 0x75 gives size 1, type 1 (global)
        // and tag 7 (Report Size).
        const size_t dataSize = (prefix & 0x3) == 0x3 ? 4 : (prefix & 0x3);
        if (remaining < dataSize) return Unusable("truncated item", itemStart);
        uint32_t value = 0;
        for (size_t i = 0; i < dataSize; ++i) {
            // Item data is little-endian. Bytes 0x34 0x12 give 0x1234.
            value |= static_cast<uint32_t>(descriptor[pos + 1 + i]) << (8 * i);
        }
        pos += 1 + dataSize;

        const uint8_t type = (prefix >> 2) & 0x3;
        const uint8_t tag = prefix >> 4;

        if (type == MainItem) {
            switch (tag) {
                case InputTag:
                case OutputTag:
                case FeatureTag: {
                    const ReportKind kind =
                        tag == InputTag ? Input : (tag == OutputTag ? Output : Feature);
                    // Both factors are below 2^32, so the product fits 64 bits.
                    const uint64_t added =
                        static_cast<uint64_t>(global.reportSize) * global.reportCount;
                    uint64_t& total = bits[global.reportId][kind];
                    // Because added is tested on its own first, total + added adds two values of
                    // at most MaxReportBits and cannot wrap.
                    if (added > MaxReportBits || total + added > MaxReportBits) {
                        return Unusable("report too long", itemStart);
                    }
                    total += added;
                    break;
                }
                case CollectionTag:
                    if (depth == MaxCollectionDepth) {
                        return Unusable("collections nested too deep", itemStart);
                    }
                    // Only the first Application collection at the top level names the page. Later
                    // ones and nested ones leave it unchanged.
                    if (depth == 0 && (value & 0xFF) == ApplicationCollection &&
                        !foundApplication) {
                        foundApplication = true;
                        // A 4-byte Usage carries its page in the high 16 bits, which wins over the
                        // current Usage Page global.
                        applicationPage = haveUsage && usageHasPage
                                              ? static_cast<uint16_t>(usage >> 16)
                                              : global.usagePage;
                    }
                    ++depth;
                    break;
                case EndCollectionTag:
                    if (depth == 0) return Unusable("end of a collection never opened", itemStart);
                    --depth;
                    break;
                default:
                    break;  // reserved main items carry no data the summary needs
            }
            // Every main item clears the pending Usage, so a Usage that came before an Input item
            // cannot name a later collection.
            haveUsage = false;
            usageHasPage = false;
        } else if (type == GlobalItem) {
            switch (tag) {
                case UsagePageTag:
                    if (value > 0xFFFF) return Unusable("usage page out of range", itemStart);
                    global.usagePage = static_cast<uint16_t>(value);
                    break;
                case ReportSizeTag:
                    global.reportSize = value;
                    break;
                case ReportIdTag:
                    // Report id 0 is refused because row 0 stands for reports that have no id.
                    if (value == 0 || value > 0xFF) {
                        return Unusable("report id out of range", itemStart);
                    }
                    global.reportId = static_cast<uint8_t>(value);
                    break;
                case ReportCountTag:
                    global.reportCount = value;
                    break;
                case PushTag:
                    if (pushedCount == pushed.size()) {
                        return Unusable("too many pushes", itemStart);
                    }
                    pushed[pushedCount++] = global;
                    break;
                case PopTag:
                    if (pushedCount == 0) return Unusable("pop without push", itemStart);
                    global = pushed[--pushedCount];
                    break;
                default:
                    break;  // logical/physical ranges and units do not change the summary
            }
        } else if (type == LocalItem) {
            // Only the first Usage after a main item is kept. Later Usages before the same
            // collection are ignored.
            if (tag == UsageTag && !haveUsage) {
                haveUsage = true;
                usageHasPage = dataSize == 4;
                usage = value;
            }
        }
    }

    // Errors found at the end report the descriptor's length as their offset.
    if (depth != 0) return Unusable("collection not closed", descriptor.size());
    if (!foundApplication) return Unusable("no application collection", descriptor.size());

    uint64_t longestFeature = 0;
    for (const auto& perKind : bits) longestFeature = std::max(longestFeature, perKind[Feature]);

    ReportDescriptorInfo info;
    info.usable = true;
    info.usagePage = applicationPage;
    // A feature report of 8 × 64 = 512 bits gives 64 bytes plus 1 = 65. With no feature items
    // anywhere the length is 0.
    info.featureReportByteLength =
        longestFeature == 0 ? 0 : static_cast<uint16_t>((longestFeature + 7) / 8 + 1);
    return info;
}

}  // namespace device::hidraw

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "device/DeviceIds.h"
#include "device/LoaderDescriptors.h"
#include "device/hidraw/ReportDescriptor.h"

namespace {

using device::hidraw::ParseReportDescriptor;
using Bytes = std::vector<uint8_t>;

// The boot-protocol mouse of the HID class definition's appendix: three buttons, X and Y.
const Bytes BootMouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
    0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15,
    0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0,
};

// The boot-protocol keyboard of the same appendix: modifiers, LEDs, six key codes.
const Bytes BootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0,
};

Bytes Of(std::span<const uint8_t> bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Repeat(const Bytes& part, int times) {
    Bytes all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Bytes VendorApplication = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
const Bytes End = {0xC0};
const Bytes Bytes8 = {0x75, 0x08};  // Report Size (8)
const Bytes Feature = {0xB1, 0x02};

Bytes ReportId(uint8_t id) {
    return {0x85, id};
}
Bytes Count(uint8_t count) {
    return {0x95, count};
}

struct Case {
    const char* name;
    Bytes descriptor;
    bool usable;
    uint16_t usagePage;
    uint16_t featureReportByteLength;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReportDescriptorCase : public testing::TestWithParam<Case> {};

TEST_P(ReportDescriptorCase, SummarisesAsTheClassDriverDoes) {
    const Case& c = GetParam();
    // An exactly sized heap copy, so a read past the end is caught by the address sanitizer.
    const Bytes copy = c.descriptor;
    const auto info = ParseReportDescriptor(copy);
    EXPECT_EQ(info.usable, c.usable) << info.reason;
    EXPECT_EQ(info.reason.empty(), c.usable);
    if (c.usable) {
        EXPECT_EQ(info.usagePage, c.usagePage);
        EXPECT_EQ(info.featureReportByteLength, c.featureReportByteLength);
    } else {
        // An unusable descriptor yields nothing a caller could mistake for capabilities.
        EXPECT_EQ(info.usagePage, 0);
        EXPECT_EQ(info.featureReportByteLength, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReportDescriptorCase,
    testing::Values(
        Case{"BootMouse", BootMouse, true, 0x0001, 0},
        Case{"BootKeyboard", BootKeyboard, true, 0x0001, 0},
        Case{"BootLoaderData", Of(device::IspDataReportDescriptor), true, 0xFF00, 514},
        Case{"BootLoaderCommand", Of(device::IspCommandReportDescriptor), true, 0xFF00, 6},
        Case{"AppMode", Of(device::AppModeReportDescriptor), true, 0xFF00, 9},
        // Without report ids the class driver still counts a byte for the id.
        Case{"UnnumberedFeatureCountsTheIdByte",
             Join({VendorApplication, {0x75, 0x01, 0x95, 0x07}, Feature, End}), true, 0xFF00, 2},
        Case{"BitsRoundUpToBytes",
             Join({VendorApplication, ReportId(3), {0x75, 0x01, 0x95, 0x09}, Feature, End}), true,
             0xFF00, 3},
        // Report 1 comes back after report 2 and grows past it: lengths add up per id.
        Case{"ReportIdSwitchingAddsUpPerId",
             Join({VendorApplication, Bytes8, ReportId(1), Count(3), Feature, ReportId(2),
                   Count(10), Feature, ReportId(1), Count(8), Feature, End}),
             true, 0xFF00, 12},
        // Input and output reports do not count towards the feature length.
        Case{"OnlyFeatureReportsCount",
             Join({VendorApplication,
                   Bytes8,
                   ReportId(1),
                   Count(60),
                   {0x81, 0x02},
                   {0x91, 0x02},
                   Count(4),
                   Feature,
                   End}),
             true, 0xFF00, 5},
        // Pop brings back the report id and size pushed, so the last 2 bytes belong to id 1.
        Case{"PushAndPopRestoreTheReportId",
             Join({VendorApplication,
                   Bytes8,
                   ReportId(1),
                   Count(2),
                   Feature,
                   {0xA4},
                   ReportId(2),
                   Count(20),
                   Feature,
                   {0xB4},
                   Count(2),
                   Feature,
                   End}),
             true, 0xFF00, 21},
        // A 4-byte Usage carries its own page, overriding the current one.
        Case{"ExtendedUsageNamesThePage",
             Join({{0x05, 0x01, 0x0B, 0x01, 0x00, 0x00, 0xFF, 0xA1, 0x01},
                   Bytes8,
                   Count(4),
                   Feature,
                   End}),
             true, 0xFF00, 5},
        Case{"FirstTopLevelCollectionGivesThePage",
             Join({{0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01},
                   ReportId(1),
                   Bytes8,
                   Count(2),
                   {0x81, 0x02},
                   End,
                   VendorApplication,
                   ReportId(6),
                   Count(32),
                   Feature,
                   End}),
             true, 0x000C, 33},
        Case{"LongItemIsSkipped",
             Join({VendorApplication,
                   {0xFE, 0x03, 0x10, 0xAA, 0xBB, 0xCC},
                   ReportId(5),
                   Bytes8,
                   Count(5),
                   Feature,
                   End}),
             true, 0xFF00, 6},
        Case{"NestingAtTheBound",
             Join({{0x05, 0x01, 0x09, 0x02}, Repeat({0xA1, 0x01}, 32), Repeat(End, 32)}), true,
             0x0001, 0},
        // Malformed descriptors: unusable, whatever was read before the fault.
        Case{"Empty", {}, false, 0, 0},
        Case{"TruncatedItem", Join({VendorApplication, {0x96, 0x01}}), false, 0, 0},
        Case{"TruncatedFourByteItem", Join({VendorApplication, {0x97, 0x01, 0x02, 0x03}}), false, 0,
             0},
        Case{"TruncatedLongItem", Join({VendorApplication, {0xFE, 0x08, 0x10, 0xAA}}), false, 0, 0},
        Case{"LongItemWithoutItsHeader", Join({VendorApplication, {0xFE, 0x01}}), false, 0, 0},
        Case{"AbsurdReportCount",
             Join({VendorApplication, Bytes8, {0x97, 0xFF, 0xFF, 0xFF, 0xFF}, Feature, End}), false,
             0, 0},
        // 2^32-1 squared does not fit 32 bits and must not wrap to something small.
        Case{"AbsurdSizeTimesCount",
             Join({VendorApplication,
                   {0x77, 0xFF, 0xFF, 0xFF, 0xFF},
                   {0x97, 0xFF, 0xFF, 0xFF, 0xFF},
                   Feature,
                   End}),
             false, 0, 0},
        Case{"ReportTooLongAcrossItems",
             Join({VendorApplication, Bytes8, {0x96, 0x40, 0x9C}, Feature, Feature, End}), false, 0,
             0},
        Case{"CollectionNotClosed", Join({VendorApplication, Bytes8, Count(5), Feature}), false, 0,
             0},
        Case{"EndWithoutCollection", Join({VendorApplication, Bytes8, Count(5), Feature, End, End}),
             false, 0, 0},
        Case{"PopWithoutPush", Join({VendorApplication, {0xB4}, End}), false, 0, 0},
        Case{"TooManyPushes", Join({VendorApplication, Repeat({0xA4}, 17), End}), false, 0, 0},
        Case{"NestingTooDeep",
             Join({{0x05, 0x01, 0x09, 0x02}, Repeat({0xA1, 0x01}, 33), Repeat(End, 33)}), false, 0,
             0},
        Case{"ReportIdZero", Join({VendorApplication, ReportId(0), Bytes8, Count(1), Feature, End}),
             false, 0, 0},
        Case{"NoApplicationCollection",
             Join({{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x00}, Bytes8, Count(4), Feature, End}),
             false, 0, 0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The bytes the virtual test mice present must be the lengths the tool looks for.
TEST(ReportDescriptor, LoaderDescriptorsMatchTheReportLengths) {
    EXPECT_EQ(ParseReportDescriptor(device::IspDataReportDescriptor).featureReportByteLength,
              DataReportLength);
    EXPECT_EQ(ParseReportDescriptor(device::IspCommandReportDescriptor).featureReportByteLength,
              CommandReportLength);
    EXPECT_EQ(ParseReportDescriptor(device::IspDataReportDescriptor).usagePage, VendorUsagePage);
    EXPECT_EQ(ParseReportDescriptor(device::AppModeReportDescriptor).usagePage, VendorUsagePage);
}

// A descriptor cut short anywhere is unusable, and is never read past its end.
TEST(ReportDescriptor, EveryTruncationIsUnusable) {
    for (const Bytes& whole : {BootMouse, BootKeyboard, Of(device::IspDataReportDescriptor)}) {
        for (size_t length = 0; length < whole.size(); ++length) {
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_FALSE(ParseReportDescriptor(cut).usable) << "length " << length;
        }
    }
}

}  // namespace

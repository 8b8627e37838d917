// Report descriptors come from the device: any bytes must parse without a fault, and the
// summary must be consistent.
#include <cstdio>
#include <cstdlib>
#include <span>

#include "device/hidraw/ReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto info = device::hidraw::ParseReportDescriptor(std::span<const uint8_t>(data, size));
    if (info.usable == !info.reason.empty()) {
        std::fprintf(stderr, "usable=%d with reason '%s'\n", info.usable, info.reason.c_str());
        std::abort();
    }
    if (!info.usable && (info.usagePage != 0 || info.featureReportByteLength != 0)) {
        std::fprintf(stderr, "an unusable descriptor carries a summary\n");
        std::abort();
    }
    return 0;
}

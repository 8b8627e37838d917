// The order in which the backends list devices and nodes: digit runs by their value, so
// hidraw2 comes before hidraw10 and port 1-2 before 1-10.
#pragma once

#include <string_view>

namespace device::hidraw {

namespace natural_order_detail {
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace natural_order_detail

// Strings that differ only in leading zeros fall back to plain order, keeping the order total.
inline bool NaturalLess(std::string_view a, std::string_view b) {
    using natural_order_detail::IsDigit;

    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            size_t iEnd = i;
            size_t jEnd = j;
            while (iEnd < a.size() && IsDigit(a[iEnd])) ++iEnd;
            while (jEnd < b.size() && IsDigit(b[jEnd])) ++jEnd;
            size_t iStart = i;
            size_t jStart = j;
            while (iStart + 1 < iEnd && a[iStart] == '0') ++iStart;
            while (jStart + 1 < jEnd && b[jStart] == '0') ++jStart;
            const std::string_view x = a.substr(iStart, iEnd - iStart);
            const std::string_view y = b.substr(jStart, jEnd - jStart);
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = iEnd;
            j = jEnd;
        } else {
            if (a[i] != b[j]) {
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            }
            ++i;
            ++j;
        }
    }
    if (i < a.size() || j < b.size()) return j < b.size();
    return a < b;
}

}  // namespace device::hidraw

// Command reports as the tests write them: id 5, the letter, four bytes, zeros to `length`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::vector<uint8_t> Command(char letter, uint8_t b2 = 0, uint8_t b3 = 0, uint8_t b4 = 0,
                                    uint8_t b5 = 0, size_t length = 6) {
    std::vector<uint8_t> report(length, 0);
    report[0] = 5;
    report[1] = static_cast<uint8_t>(letter);
    report[2] = b2;
    report[3] = b3;
    report[4] = b4;
    report[5] = b5;
    return report;
}

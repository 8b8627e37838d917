#include "support/SerialRuleChecker.h"

#include <cstdio>

namespace {
// Beyond this the numbering is close enough to the top that a low number means a wrap: a
// station of sixteen slots never leaps back further without wrapping.
constexpr uint16_t NearTop = 0xF000;
constexpr uint16_t Low = 0x1000;
}  // namespace

bool SerialRuleChecker::IsReserved(uint16_t serial) {
    return serial == 0x0000 || serial == 0x1234 || serial == 0xAA55 || serial == 0xFFFF;
}

std::string SerialRuleChecker::Observe(int mouseId, uint16_t serial) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", serial);
    if (IsReserved(serial)) {
        return "mouse " + std::to_string(mouseId) + " received the reserved number 0x" + hex;
    }
    if (serial < Low && m_highest >= NearTop) Forget();  // the numbering wrapped
    const auto [it, fresh] = m_taken.emplace(serial, mouseId);
    if (serial > m_highest) m_highest = serial;
    if (fresh || it->second == mouseId) return {};
    return "mouse " + std::to_string(mouseId) + " received 0x" + hex + ", already given to mouse " +
           std::to_string(it->second);
}

void SerialRuleChecker::Forget() {
    m_taken.clear();
    m_highest = 0;
}

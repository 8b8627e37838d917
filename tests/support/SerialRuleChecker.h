// The station's promise about serial numbers, checked from the outside: every number a mouse
// receives in its information block is fed in, in the order the mice received them.
//
// Within one 16-bit cycle no two mice receive the same 16 bits, and no mouse receives one of
// the four values the firmware treats as "no serial". A cycle ends when the numbering wraps:
// a low number arrives while the cycle already holds numbers near the top of the range.
// Numbers of the cycle before no longer count.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class SerialRuleChecker {
public:
    // Returns what is wrong with this number, or an empty text.
    std::string Observe(int mouseId, uint16_t serial);
    // The station's history starts again (the operator was told the numbers restart).
    void Forget();
    size_t Count() const { return m_taken.size(); }

    static bool IsReserved(uint16_t serial);

private:
    std::map<uint16_t, int> m_taken;  // number -> the mouse that received it
    uint16_t m_highest = 0;
};

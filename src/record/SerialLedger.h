// The rule the ledger keeps, shared by every store: within one cycle of a scope no two jobs
// hold the same 16 bits, and no job holds 0x0000, 0x1234, 0xAA55 or 0xFFFF (the mice's
// firmware reads those as "no serial"). A number already taken gives way to the next free
// one above it, wrapping to 1; a new cycle begins only when the whole range is taken.
#pragma once

#include <cstdint>
#include <string>

namespace record {

constexpr int32_t FirstLedgerSerial = 1;
constexpr int32_t LastLedgerSerial = 0xFFFE;
constexpr int LedgerAttempts = 64;  // a lost race means another station took the number

bool IsReserved16(int32_t value16);

// Where the search for a proposal's number starts: its 16 bits, or 1 for 0x0000 and 0xFFFF.
int32_t SearchStart(int32_t proposed);

// The 32-bit number a station holds for the 16 bits the ledger granted: the proposal moved
// on by the same distance, or (after a wrap to 1) the 16 bits alone, as the station's own
// numbering does when it wraps.
int32_t GrantedSerial(int32_t proposed, int32_t granted16);

}  // namespace record

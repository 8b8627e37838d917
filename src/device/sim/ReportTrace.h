// The recording of a simulated mouse: every Set and Get Feature it was asked for, in order,
// with the interface it came through and the bytes as they crossed. Tests compare it with the
// expected reports; the hex dump makes a mismatch readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace device::sim {

enum class SimInterface : uint8_t { Data, Command, Application, Other };
enum class ReportDirection : uint8_t { Set, Get };

struct TraceEntry {
    SimInterface where = SimInterface::Command;
    ReportDirection direction = ReportDirection::Set;
    // Set: the report as sent. Get: the caller's buffer as it was handed over (only its
    // report id reaches a device).
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> reply;  // Get only, when accepted: what the caller received
    bool accepted = false;
};

const char* InterfaceName(SimInterface where);

// "cmd Set ok  05 57 00 00 00 2E 00 00 ... (514 bytes)": at most maxBytes bytes shown per
// report; for an accepted Get the reply follows on a second line.
std::string HexDump(const TraceEntry& entry, size_t maxBytes = 16);
std::string HexDump(const std::vector<TraceEntry>& trace, size_t maxBytes = 16);
std::string HexBytes(const std::vector<uint8_t>& bytes, size_t maxBytes);

}  // namespace device::sim

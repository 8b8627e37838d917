/*
 * Renders a recorded trace as text. HexBytes formats one byte vector, the single-entry HexDump
 * prefixes the interface, direction and outcome, and the trace HexDump puts each numbered entry on
 * its own line.
 */
#include "device/sim/ReportTrace.h"

#include <cstdio>

namespace device::sim {

const char* InterfaceName(SimInterface where) {
    switch (where) {
        case SimInterface::Data:
            return "data";
        case SimInterface::Command:
            return "cmd";
        case SimInterface::Application:
            return "app";
        case SimInterface::Other:
            return "other";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

std::string HexBytes(const std::vector<uint8_t>& bytes, size_t maxBytes) {
    std::string text;
    const size_t shown = bytes.size() < maxBytes ? bytes.size() : maxBytes;
    for (size_t i = 0; i < shown; ++i) {
        char hex[4];
        // Four chars hold the two hex digits and the terminator.
        std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
        if (i != 0) text += ' ';
        text += hex;
    }
    // Example: three bytes with maxBytes 2 give "05 57 ... (3 bytes)".
    if (shown < bytes.size()) text += " ...";
    text += " (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

std::string HexDump(const TraceEntry& entry, size_t maxBytes) {
    std::string text = InterfaceName(entry.where);
    text += entry.direction == ReportDirection::Set ? " Set " : " Get ";
    text += entry.accepted ? "ok      " : "refused ";
    text += HexBytes(entry.bytes, maxBytes);
    if (entry.direction == ReportDirection::Get && entry.accepted) {
        text += "\n    reply   " + HexBytes(entry.reply, maxBytes);
    }
    return text;
}

// Entries are numbered from 0 in trace order, and an accepted Get adds its reply as an extra line.
std::string HexDump(const std::vector<TraceEntry>& trace, size_t maxBytes) {
    std::string text;
    for (size_t i = 0; i < trace.size(); ++i) {
        text += std::to_string(i) + ": " + HexDump(trace[i], maxBytes) + "\n";
    }
    return text;
}

}  // namespace device::sim

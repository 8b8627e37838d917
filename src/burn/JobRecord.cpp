/*
 * Holds the process-wide production record and the failure kinds already printed, both under one
 * mutex. ProductionRecord returns a shared_ptr, so a caller keeps its record alive even if
 * SetProductionRecord replaces it. UsbPortOf picks the deepest kernel port name out of an
 * attachment key.
 */
#include "burn/JobRecord.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <set>

namespace {
std::mutex recordLock;  // guards the pointer and the reported kinds only
std::shared_ptr<record::IProductionRecord> installed;
std::set<std::string> reported;

bool IsPortName(const std::string& name) {
    // bus-port[.port...], as the kernel names USB devices: "1-2", "3-1.4.2"
    const size_t dash = name.find('-');
    // Rejects "-1", "1-" and "12": there must be digits on both sides of the dash.
    if (dash == 0 || dash == std::string::npos || dash + 1 == name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i == dash) continue;
        // A dot must follow the dash by at least one character, so "1-.2" fails, as does any dot
        // before the dash.
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(c == '.' && i > dash + 1))
            return false;
    }
    return true;
}
}  // namespace

void SetProductionRecord(std::shared_ptr<record::IProductionRecord> productionRecord) {
    std::lock_guard lock(recordLock);
    installed = std::move(productionRecord);
    // Clearing lets failures seen with the previous record be printed again.
    reported.clear();
}

std::shared_ptr<record::IProductionRecord> ProductionRecord() {
    std::lock_guard lock(recordLock);
    return installed;
}

bool ReportRecordFailure(const std::string& kind, const std::string& reason) {
    {
        std::lock_guard lock(recordLock);
        // The key is kind plus reason, so the same kind with a new reason prints again.
        if (!reported.insert(kind + "\n" + reason).second) return false;
    }
    std::fprintf(stderr, "mptool: %s: %s\n", kind.c_str(), reason.c_str());
    std::fflush(stderr);
    return true;
}

std::string UsbPortOf(const std::string& attachment) {
    std::string port;
    size_t start = 0;
    // Using <= examines the last segment: "usb1/1-2/1-2.3/1-2.3:1.0" yields "1-2.3", since the ':'
    // fails the last segment.
    while (start <= attachment.size()) {
        size_t end = attachment.find('/', start);
        if (end == std::string::npos) end = attachment.size();
        const std::string part = attachment.substr(start, end - start);
        if (IsPortName(part)) port = part;  // the deepest one: the port behind every hub
        start = end + 1;
    }
    // A key with no port name comes back unchanged.
    return port.empty() ? attachment : port;
}

/*
 * Implements the ledger's number rules, the text the record stores for each stage and result, and
 * the current wall-clock time in milliseconds since 1970.
 */
#include "record/SerialLedger.h"

#include <chrono>

#include "record/ProductionRecord.h"

namespace record {

bool IsReserved16(int32_t value16) {
    return value16 == 0x0000 || value16 == 0x1234 || value16 == 0xAA55 || value16 == 0xFFFF;
}

int32_t SearchStart(int32_t proposed) {
    const int32_t low = proposed & 0xFFFF;
    // For example, proposal 0x00030000 has low bits 0x0000 and starts its search at 1.
    return (low == 0x0000 || low == 0xFFFF) ? FirstLedgerSerial : low;
}

int32_t GrantedSerial(int32_t proposed, int32_t granted16) {
    const int32_t low = proposed & 0xFFFF;
    // Worked: proposal 0x00020010 granted 0x0013 gives 0x00020013; the same proposal granted
    // 0x0005 (after a wrap) gives 5.
    if (granted16 >= low) return proposed + (granted16 - low);
    return granted16;
}

const char* StageName(JobStage stage) {
    return stage == JobStage::Erase ? "erase" : "normal";
}

const char* ResultName(JobResult result) {
    switch (result) {
        case JobResult::Success:
            return "success";
        case JobResult::Stopped:
            return "stopped";
        // Every result other than success or stopped is stored as "failed".
        default:
            return "failed";
    }
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace record

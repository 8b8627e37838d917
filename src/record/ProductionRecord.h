// The production record: one row per burn job, and the ledger of serial numbers it keeps so
// that no two mice of one station (or one line) ever receive the same 16 bits in a cycle.
// The worker calls BeginJob before anything is sent to the mouse and FinishJob after the
// job; a crash in between leaves a row that says "started, not finished", never a mouse
// whose number no row holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace record {

enum class JobStage { Normal, Erase };
enum class JobResult { Success, Failed, Stopped };

// How the job's number enters the record.
enum class SerialUse {
    Reserve,  // the ledger grants the proposal or the next free number after it
    Fixed,    // the operator fixed the numbers: recorded as given, repeats intended
    None,     // the job writes no number (the erase stage)
};

struct JobStart {
    int64_t startedAtMs = 0;  // UTC, milliseconds since 1970
    int slot = 0;             // 0-15 (stored as shown on the panel, 1-16)
    std::string portPath;     // the USB port the mouse sits on
    std::string loaderVersion;
    JobStage stage = JobStage::Normal;
    SerialUse serialUse = SerialUse::Reserve;
    int32_t proposedSerial = 0;
    uint32_t firmwareCrc32 = 0;
    uint32_t firmwareLength = 0;
    std::string toolVersion;
};

struct JobGrant {
    int64_t rowId = 0;
    int32_t serial = 0;  // the proposal, or the number the ledger gave instead
    int32_t cycle = 0;   // the ledger's cycle the number belongs to; 0 outside the ledger
};

// One stored row, as read back for export.
struct JobRow {
    int64_t id = 0;
    std::string scope;
    std::string station;
    int slot = 0;  // 1-16
    std::string portPath;
    std::string loaderVersion;
    std::string stage;  // "normal" or "erase"
    int64_t startedAtMs = 0;
    std::optional<int64_t> endedAtMs;  // empty: started, not finished
    std::string result;                // "success", "failed", "stopped"; empty while unfinished
    std::string failStep;
    std::string failDetail;
    std::optional<int64_t> serial;    // the 32-bit value the station held
    std::optional<int32_t> serial16;  // the 16 bits written
    std::optional<int32_t> ledgerCycle;
    uint32_t firmwareCrc32 = 0;
    uint32_t firmwareLength = 0;
    std::string toolVersion;
};

struct JobFilter {
    std::optional<int64_t> fromMs;  // started at or after
    std::optional<int64_t> toMs;    // started before
    std::string station;            // empty: every station
};

// Who writes: the station's name, and the ledger's scope (the station itself, or the line
// it shares numbers with).
struct RecordIdentity {
    std::string station;
    std::string scope;
};

// Every call is safe from any thread. Errors come back as text that never holds a password.
class IProductionRecord {
public:
    virtual ~IProductionRecord() = default;

    // Makes the job's row and, for SerialUse::Reserve, takes its number in the same
    // statement. false: no row exists and nothing may be sent to the mouse.
    virtual bool BeginJob(const JobStart& start, JobGrant& grant, std::string& error) = 0;

    // Completes the row BeginJob made. failDetail says why a failed job failed, where and how
    // ("write block 7: SetFeature: Connection timed out"). false leaves the row "started, not
    // finished".
    virtual bool FinishJob(int64_t rowId, JobResult result, std::string_view failStep,
                           int64_t endedAtMs, std::string& error,
                           std::string_view failDetail = {}) = 0;

    virtual bool ListJobs(const JobFilter& filter, std::vector<JobRow>& rows,
                          std::string& error) = 0;

    // Where the record is, for messages ("SQLite /srv/records.db"); never a password.
    virtual std::string Describe() const = 0;
};

const char* StageName(JobStage stage);
const char* ResultName(JobResult result);

// UTC now in milliseconds since 1970.
int64_t NowMs();

}  // namespace record

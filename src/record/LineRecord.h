// The record of a station on a line: every row goes first into the station's own records.db
// (synced, before the mouse is touched) and is forwarded to the line's PostgreSQL server in
// batches by a background thread. Numbers come from blocks of the line's ledger the station
// leases ahead of need, so no slot waits for the server while the station holds numbers, and
// a server that is down, restarting or frozen stops no slot until the lease runs out.
//
// The ledger's rule holds line-wide: the server gives each aligned block of a scope's cycle to
// one station (its primary key decides every race), and the station grants each number of its
// blocks once (its journal's unique constraint, which also survives kill -9). Numbers of a
// block a station never uses (a station taken out of service) stay a gap of that cycle.
//
// Threads: every call is safe from any thread. One connection to the server per station, used
// by one call at a time; the journal's writes are serialised by one lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "record/ProductionRecord.h"
#include "record/SqlSession.h"

namespace record {

constexpr int DefaultLeaseBlock = 256;

struct LineSettings {
    RecordIdentity identity;
    std::string connection;             // libpq's; may hold a password: never printed
    std::filesystem::path journalFile;  // the station's records.db
    int blockSize = DefaultLeaseBlock;  // a power of two, 16..8192; the line's first wins
};

// The rows a journal holds for the server, read without writing (none when there is no file).
bool ReadJournalBacklog(const std::filesystem::path& journal, Backlog& backlog,
                        std::string& error);

// A lock taken in the order asked for. Sixteen slots that write the journal back to back would
// otherwise see one of them win the lock again and again while another waits for seconds.
class FifoLock {
public:
    void lock() {
        std::unique_lock guard(m_lock);
        const uint64_t ticket = m_next++;
        m_turn.wait(guard, [&] { return m_serving == ticket; });
    }
    void unlock() {
        {
            std::lock_guard guard(m_lock);
            ++m_serving;
        }
        m_turn.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_turn;
    uint64_t m_next = 0;
    uint64_t m_serving = 0;
};

class LineRecord : public IProductionRecord {
public:
    explicit LineRecord(LineSettings settings);
    ~LineRecord() override;  // tries for a few seconds to forward what is left

    bool BeginJob(const JobStart& start, JobGrant& grant, std::string& error) override;
    bool FinishJob(int64_t rowId, JobResult result, std::string_view failStep, int64_t endedAtMs,
                   std::string& error, std::string_view failDetail = {}) override;
    // The server's rows, after forwarding what this station still holds back.
    bool ListJobs(const JobFilter& filter, std::vector<JobRow>& rows, std::string& error) override;
    bool ReadBacklog(Backlog& backlog, std::string& error) override;
    std::string Describe() const override { return m_description; }

    // Sends every queued row now (false: the server did not take them; they stay queued).
    bool Forward(std::string& error);

    // For record_bench: how long each BeginJob waited for its number (not for its synced row).
    void LogNumberWaits();
    std::vector<double> NumberWaitsMs();

private:
    struct Block {
        int32_t cycle = 0;
        int32_t start = 0;
        int32_t size = 0;
        std::vector<bool> used;
        int32_t unused = 0;  // numbers not used yet, reserved values left out
    };

    bool OpenJournal(std::string& error);  // under m_journalLock
    bool LoadBlocks(std::string& error);                // under m_journalLock
    bool Grant(int32_t from16, size_t& block, int32_t& value16) const;
    int32_t Unused() const;
    // spent: the (cycle, start) of a block whose last number this row uses.
    bool WriteJobRow(const JobStart& start, const SqlValue& serial, const SqlValue& serial16,
                     const SqlValue& cycle, std::optional<std::pair<int32_t, int32_t>> spent,
                     int64_t& rowId, std::string& error);  // under m_journalLock
    void NoteNumberWait(std::chrono::steady_clock::duration waited);

    // Under m_serverLock.
    bool Server(std::string& error);
    bool EnsureLineSchema(std::string& error);
    bool LeaseBlock(int32_t wanted16, std::string& error);
    bool ForwardBatch(bool& more, std::string& error);
    bool ForwardPanels(std::string& error);
    void DropServer();

    int32_t WantAhead() const;
    bool TopUpLease(std::string& error);
    void Background();
    void NoteForwarding(bool ok, const std::string& error);

    const LineSettings m_settings;
    const std::string m_description;

    // Lock order: m_serverLock, then m_journalLock, then m_blocksLock.
    FifoLock m_journalLock;  // the journal's write connection
    std::unique_ptr<SqlSession> m_journal;
    std::mutex m_blocksLock;      // the blocks and m_hint
    std::vector<Block> m_blocks;  // oldest first
    std::atomic<bool> m_blocksLoaded{false};
    int32_t m_hint = -1;  // where the next block is wanted: after the newest one
    // The line's block size once the server told it (the setting until then).
    std::atomic<int32_t> m_lineBlockSize;
    std::atomic<int64_t> m_grantCount{0};
    std::atomic<int32_t> m_wantAhead{0};  // from the station's recent pace

    std::mutex m_serverLock;  // the one connection, the line's facts below, the reader
    std::unique_ptr<SqlSession> m_server;
    std::unique_ptr<SqlSession> m_reader;  // the journal, read without blocking the slots
    std::string m_journalId;
    bool m_lineSchemaReady = false;
    bool m_lineSizeKnown = false;
    int32_t m_legacyCycle = 0;                             // 0: not looked up yet
    std::map<int32_t, std::vector<int32_t>> m_legacyBlocks;  // cycle -> blocks rows fill
    std::map<int32_t, int64_t> m_panelSent;                // slot -> updated_at_ms sent
    int64_t m_statusSentAtMs = 0;
    std::string m_statusSent;

    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_leaseWanted = false;
    std::string m_forwardError;  // the last reason printed, to print each once
    std::atomic<bool> m_logNumberWaits{false};
    std::mutex m_numberWaitLock;
    std::vector<double> m_numberWaits;
    std::thread m_background;
};

}  // namespace record

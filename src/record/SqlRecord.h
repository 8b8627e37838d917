// The production record on any SQL store: a pool of sessions made on demand (a store that is
// down costs nothing until a job needs it), the schema created on first use, and the ledger.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "record/ProductionRecord.h"
#include "record/SqlSession.h"

namespace record {

class SqlRecord : public IProductionRecord {
public:
    using SessionFactory = std::function<std::unique_ptr<SqlSession>(std::string& error)>;

    // maxSessions bounds the connections one station keeps open at once: a line's server
    // serves every station's pool.
    SqlRecord(RecordIdentity identity, std::string description, SessionFactory factory,
              int maxSessions);
    ~SqlRecord() override;

    bool BeginJob(const JobStart& start, JobGrant& grant, std::string& error) override;
    bool FinishJob(int64_t rowId, JobResult result, std::string_view failStep, int64_t endedAtMs,
                   std::string& error, std::string_view failDetail = {}) override;
    bool ListJobs(const JobFilter& filter, std::vector<JobRow>& rows, std::string& error) override;
    std::string Describe() const override { return m_description; }

private:
    class Lease;

    std::unique_ptr<SqlSession> Acquire(std::string& error);
    void Release(std::unique_ptr<SqlSession> session);
    bool EnsureSchema(SqlSession& session, std::string& error);
    bool UpgradeSchema(SqlSession& session, std::string& error);
    bool TakeNumber(SqlSession& session, const JobStart& start, JobGrant& grant,
                    std::string& error);
    bool InsertRow(SqlSession& session, const JobStart& start, const SqlValue& serial,
                   const SqlValue& serial16, const SqlValue& cycle, int64_t& rowId,
                   std::string& error);

    const RecordIdentity m_identity;
    const std::string m_description;
    const SessionFactory m_factory;
    const int m_maxSessions;

    std::mutex m_poolLock;  // guards the idle list and the count only, never a statement
    std::condition_variable m_sessionFreed;
    std::vector<std::unique_ptr<SqlSession>> m_idle;
    int m_open = 0;
    bool m_schemaReady = false;
};

}  // namespace record

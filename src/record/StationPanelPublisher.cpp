/*
 * Publishes a station's panel picture (one tile per slot, the success and failure counts and the
 * language) into the station_panel and station_status tables of an SQLite file. Start runs a
 * thread that calls PublishNow every lookEvery and once more at shutdown; m_writeLock serialises
 * that thread with direct callers. PublishNow skips the write when the snapshot equals the last
 * one published and no heartbeat is due, and Write upserts only changed tiles. A failed write
 * drops the session so the next try reopens the file, and the failure is printed once until a
 * write succeeds again.
 */
#include "record/StationPanelPublisher.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "record/ProductionRecord.h"
#include "record/RecordStatements.h"
#include "record/SqliteSession.h"

namespace record {

namespace {

// Keyed on (station, slot): publishing a slot again replaces its colour, lines and time instead of
// adding a row.
const char* const UpsertTileSql = R"(
INSERT INTO station_panel (station, slot, colour, line1, line2, updated_at_ms)
VALUES (:station, :slot, :colour, :line1, :line2, :now)
ON CONFLICT (station, slot) DO UPDATE SET colour = excluded.colour, line1 = excluded.line1,
  line2 = excluded.line2, updated_at_ms = excluded.updated_at_ms
)";

const char* const UpsertStatusSql = R"(
INSERT INTO station_status (station, total, succeeded, failed, language, heard_at_ms)
VALUES (:station, :total, :succeeded, :failed, :language, :now)
ON CONFLICT (station) DO UPDATE SET total = excluded.total, succeeded = excluded.succeeded,
  failed = excluded.failed, language = excluded.language, heard_at_ms = excluded.heard_at_ms
)";

}  // namespace

StationPanelPublisher::StationPanelPublisher(std::filesystem::path file, std::string station,
                                             Source source, Timing timing)
    : m_file(std::move(file)),
      m_station(std::move(station)),
      m_source(std::move(source)),
      m_timing(timing) {}

// m_stop is set under the lock before notifying, so the thread's predicate sees it even if it was
// not yet waiting, and join does not sit out a whole lookEvery.
StationPanelPublisher::~StationPanelPublisher() {
    {
        std::lock_guard lock(m_stopLock);
        m_stop = true;
    }
    m_stopSignal.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void StationPanelPublisher::Start() {
    // A second Start keeps the running thread.
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
}

void StationPanelPublisher::Run() {
    for (;;) {
        std::string error;
        PublishNow(error);
        std::unique_lock lock(m_stopLock);
        // True only once m_stop is set; a timeout returns false and loops to publish again.
        if (m_stopSignal.wait_for(lock, m_timing.lookEvery, [this] { return m_stop; })) break;
    }
    std::string error;
    PublishNow(error);  // the picture the station closed with
}

bool StationPanelPublisher::PublishNow(std::string& error) {
    error.clear();
    const PanelSnapshot snapshot = m_source();
    std::lock_guard lock(m_writeLock);
    const auto now = std::chrono::steady_clock::now();
    // The first publish always counts as a heartbeat, so every tile and the status row get written
    // at least once; after that, each heartbeatEvery forces a full rewrite whose fresh times show
    // the station is alive.
    const bool heartbeat =
        !m_havePublished || now - m_lastHeartbeat >= m_timing.heartbeatEvery;
    if (m_havePublished && snapshot == m_published && !heartbeat) return true;
    if (!Write(snapshot, heartbeat, error)) {
        m_session.reset();  // opened afresh next time: the file may have been replaced
        if (!m_reportedFailure) {
            std::fprintf(stderr, "mptool: cannot publish the panel: %s\n", error.c_str());
            m_reportedFailure = true;
        }
        return false;
    }
    // m_published changes only on success, so after a failure the same snapshot is compared and
    // written again in full.
    m_reportedFailure = false;
    m_havePublished = true;
    m_published = snapshot;
    m_lastHeartbeat = now;
    return true;
}

bool StationPanelPublisher::Write(const PanelSnapshot& snapshot, bool heartbeat,
                                  std::string& error) {
    if (!m_session) {
        m_session = SqliteSession::Open(m_file, error);
        if (!m_session) return false;
        // A lost picture costs nothing, a wait on the disk could delay a slot's row: no sync
        // of every commit for these.
        if (!m_session->Run("PRAGMA synchronous=NORMAL", {}, nullptr, nullptr, error) ||
            !m_session->Run(StationPanelSchemaSql, {}, nullptr, nullptr, error) ||
            !m_session->Run(StationStatusSchemaSql, {}, nullptr, nullptr, error)) {
            return false;
        }
    }
    SqlSession& session = *m_session;
    const int64_t now = NowMs();
    // Tiles and status share one transaction, so a reader sees the whole new picture or the old
    // one.
    if (!session.Run(session.BeginWriteSql(), {}, nullptr, nullptr, error)) return false;
    bool written = true;
    for (size_t slot = 0; slot < snapshot.tiles.size() && written; ++slot) {
        const PanelTile& tile = snapshot.tiles[slot];
        // Stored slots count from 1. With four tiles where only index 1 changed, one tile upsert
        // runs (slot 2) plus the status row.
        if (m_havePublished && !heartbeat && tile == m_published.tiles[slot]) continue;
        written = session.Run(UpsertTileSql,
                              {{"station", SqlValue::Str(m_station), false},
                               {"slot", SqlValue::Int(static_cast<int64_t>(slot) + 1), true},
                               {"colour", SqlValue::Str(tile.colour), false},
                               {"line1", SqlValue::Str(tile.line1), false},
                               {"line2", SqlValue::Str(tile.line2), false},
                               {"now", SqlValue::Int(now), true}},
                              nullptr, nullptr, error);
    }
    if (written) {
        written = session.Run(UpsertStatusSql,
                              {{"station", SqlValue::Str(m_station), false},
                               {"total", SqlValue::Int(snapshot.succeeded + snapshot.failed), true},
                               {"succeeded", SqlValue::Int(snapshot.succeeded), true},
                               {"failed", SqlValue::Int(snapshot.failed), true},
                               {"language", SqlValue::Str(snapshot.language), false},
                               {"now", SqlValue::Int(now), true}},
                              nullptr, nullptr, error);
    }
    std::string ignored;
    if (written) written = session.Run("COMMIT", {}, nullptr, nullptr, error);
    // The rollback's error goes to ignored so error keeps the first failure's reason; the rollback
    // also ends the transaction that BEGIN opened.
    if (!written) session.Run("ROLLBACK", {}, nullptr, nullptr, ignored);
    return written;
}

}  // namespace record

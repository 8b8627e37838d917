#include "record/RecordStatements.h"

#include <string>

namespace record {

namespace {

// 0 .. SpreadWindow - 1 as rows, written so that both stores read it.
std::string Steps() {
    std::string steps;
    for (int step = 0; step < SpreadWindow; ++step) {
        steps += (step ? " UNION ALL SELECT " : "SELECT ") + std::to_string(step) + " AS k";
    }
    return steps;
}

}  // namespace

const std::string FindFreeSerialSql = R"(
WITH current_cycle AS (
  SELECT COALESCE(MAX(ledger_cycle), 1) AS cycle
  FROM production_job WHERE scope = :scope AND ledger_cycle IS NOT NULL
),
taken AS (
  SELECT serial16 AS s FROM production_job, current_cycle
  WHERE scope = :scope AND ledger_cycle = current_cycle.cycle AND serial16 >= :from
),
gap_bounds AS (
  SELECT :from AS low, COALESCE((SELECT MIN(s) FROM taken), 65535) - 1 AS high
  UNION ALL
  SELECT s + 1, COALESCE(LEAD(s) OVER (ORDER BY s), 65535) - 1 FROM taken
),
gaps AS (
  SELECT low, high FROM gap_bounds WHERE low <= high AND low <= 65534
  ORDER BY low LIMIT )" + std::to_string(SpreadWindow + 2) +
                                      R"(
),
steps AS ()" + Steps() + R"(),
candidate AS (
  SELECT gaps.low + steps.k AS s FROM gaps, steps
  WHERE gaps.low + steps.k <= gaps.high AND gaps.low + steps.k <= 65534
    AND gaps.low + steps.k NOT IN (4660, 43605)
)
SELECT current_cycle.cycle,
  (SELECT s FROM candidate ORDER BY s LIMIT 1 OFFSET :skip)
FROM current_cycle
)";

const char* const InsertJobSql = R"(
INSERT INTO production_job (scope, station, slot, port_path, loader_version, stage,
  started_at_ms, serial_number, serial16, ledger_cycle, firmware_crc32, firmware_length,
  tool_version)
VALUES (:scope, :station, :slot, :port_path, :loader_version, :stage, :started_at_ms,
  :serial_number, :serial16, :ledger_cycle, :firmware_crc32, :firmware_length, :tool_version)
ON CONFLICT (scope, ledger_cycle, serial16) DO NOTHING
RETURNING id
)";

const char* const FinishJobSql = R"(
UPDATE production_job SET ended_at_ms = :ended_at_ms, result = :result, fail_step = :fail_step,
  fail_detail = :fail_detail
WHERE id = :id AND ended_at_ms IS NULL
)";

const char* const ListJobsSql = R"(
SELECT id, scope, station, slot, port_path, loader_version, stage, started_at_ms, ended_at_ms,
  result, fail_step, serial_number, serial16, ledger_cycle, firmware_crc32, firmware_length,
  tool_version, fail_detail
FROM production_job
WHERE (:from_ms IS NULL OR started_at_ms >= :from_ms)
  AND (:to_ms IS NULL OR started_at_ms < :to_ms)
  AND (:station = '' OR station = :station)
ORDER BY started_at_ms, id
)";

const char* const StationPanelSchemaSql =
    "CREATE TABLE IF NOT EXISTS station_panel (station TEXT NOT NULL, slot INTEGER NOT NULL "
    "CHECK (slot BETWEEN 1 AND 16), colour TEXT NOT NULL, line1 TEXT NOT NULL, line2 TEXT NOT "
    "NULL, updated_at_ms BIGINT NOT NULL, PRIMARY KEY (station, slot))";

const char* const StationStatusSchemaSql =
    "CREATE TABLE IF NOT EXISTS station_status (station TEXT PRIMARY KEY, total INTEGER NOT "
    "NULL, succeeded INTEGER NOT NULL, failed INTEGER NOT NULL, language TEXT NOT NULL DEFAULT "
    "'', heard_at_ms BIGINT NOT NULL)";

const char* const SchemaSql[] = {
    R"(CREATE TABLE IF NOT EXISTS production_job (
  id              @ID@,
  scope           TEXT    NOT NULL,
  station         TEXT    NOT NULL,
  slot            INTEGER NOT NULL CHECK (slot BETWEEN 1 AND 16),
  port_path       TEXT    NOT NULL,
  loader_version  TEXT    NOT NULL,
  stage           TEXT    NOT NULL CHECK (stage IN ('normal', 'erase')),
  started_at_ms   BIGINT  NOT NULL,
  ended_at_ms     BIGINT,
  result          TEXT    CHECK (result IN ('success', 'failed', 'stopped')),
  fail_step       TEXT    NOT NULL DEFAULT '',
  serial_number   BIGINT,
  serial16        INTEGER CHECK (serial16 BETWEEN 0 AND 65535),
  ledger_cycle    INTEGER CHECK (ledger_cycle >= 1),
  firmware_crc32  BIGINT  NOT NULL,
  firmware_length INTEGER NOT NULL,
  tool_version    TEXT    NOT NULL,
  fail_detail     TEXT    NOT NULL DEFAULT '',
  CHECK (ledger_cycle IS NULL OR
         (serial16 IS NOT NULL AND serial16 NOT IN (0, 4660, 43605, 65535))),
  CHECK ((ended_at_ms IS NULL) = (result IS NULL)),
  UNIQUE (scope, ledger_cycle, serial16)
))",
    "CREATE INDEX IF NOT EXISTS production_job_started ON production_job (started_at_ms)",
    // The line page: a unit's history by its number, and the rows left unfinished, without a
    // pass over every job (IF NOT EXISTS: a record made before them gains them on next use).
    "CREATE INDEX IF NOT EXISTS production_job_serial16 ON production_job (serial16, "
    "ledger_cycle, started_at_ms)",
    "CREATE INDEX IF NOT EXISTS production_job_unfinished ON production_job (started_at_ms) "
    "WHERE ended_at_ms IS NULL",
    StationPanelSchemaSql,
    StationStatusSchemaSql,
    nullptr,
};

const char* const JournalSchemaSql[] = {
    R"(CREATE TABLE IF NOT EXISTS serial_lease (
  scope        TEXT    NOT NULL,
  ledger_cycle INTEGER NOT NULL CHECK (ledger_cycle >= 1),
  block_start  INTEGER NOT NULL CHECK (block_start BETWEEN 0 AND 65535),
  block_size   INTEGER NOT NULL CHECK (block_size BETWEEN 1 AND 65536),
  leased_at_ms BIGINT  NOT NULL,
  PRIMARY KEY (scope, ledger_cycle, block_start)
))",
    // Which records.db this is: a station's new file numbers its rows from 1 again, and its
    // rows must not be taken for those of the file it replaced.
    "CREATE TABLE IF NOT EXISTS journal_identity (journal_id TEXT NOT NULL)",
    // version: how often the row changed since it was queued; only the version sent leaves.
    R"(CREATE TABLE IF NOT EXISTS forward_queue (
  id      INTEGER PRIMARY KEY,
  version INTEGER NOT NULL DEFAULT 1
))",
    nullptr,
};

const char* const LineSchemaSql[] = {
    "ALTER TABLE production_job ADD COLUMN IF NOT EXISTS journal_id TEXT",
    "ALTER TABLE production_job ADD COLUMN IF NOT EXISTS local_id BIGINT",
    "CREATE UNIQUE INDEX IF NOT EXISTS production_job_line_row ON production_job (station, "
    "journal_id, local_id)",
    R"(CREATE TABLE IF NOT EXISTS serial_lease (
  scope        TEXT    NOT NULL,
  ledger_cycle INTEGER NOT NULL CHECK (ledger_cycle >= 1),
  block_start  INTEGER NOT NULL CHECK (block_start BETWEEN 0 AND 65535),
  block_size   INTEGER NOT NULL CHECK (block_size BETWEEN 1 AND 65536),
  station      TEXT    NOT NULL,
  leased_at_ms BIGINT  NOT NULL,
  PRIMARY KEY (scope, ledger_cycle, block_start)
))",
    // The first station of a line fixes the line's block size: blocks of two sizes would
    // overlap without meeting in the primary key.
    R"(CREATE TABLE IF NOT EXISTS serial_lease_size (
  scope      TEXT    PRIMARY KEY,
  block_size INTEGER NOT NULL CHECK (block_size BETWEEN 1 AND 65536)
))",
    nullptr,
};

const char* const LineSchemaReadySql =
    "SELECT to_regclass('serial_lease_size') IS NOT NULL AND to_regclass('station_status') IS "
    "NOT NULL";

const char* const JournalInsertJobSql = R"(
INSERT INTO production_job (scope, station, slot, port_path, loader_version, stage,
  started_at_ms, serial_number, serial16, ledger_cycle, firmware_crc32, firmware_length,
  tool_version)
VALUES (:scope, :station, :slot, :port_path, :loader_version, :stage, :started_at_ms,
  :serial_number, :serial16, :ledger_cycle, :firmware_crc32, :firmware_length, :tool_version)
RETURNING id
)";

const char* const JournalQueueSql = R"(
INSERT INTO forward_queue (id) VALUES (:id)
ON CONFLICT (id) DO UPDATE SET version = forward_queue.version + 1
)";

const char* const JournalBatchSql = R"(
SELECT q.id, q.version, j.scope, j.station, j.slot, j.port_path, j.loader_version, j.stage,
  j.started_at_ms, j.ended_at_ms, j.result, j.fail_step, j.serial_number, j.serial16,
  j.ledger_cycle, j.firmware_crc32, j.firmware_length, j.tool_version, j.fail_detail
FROM forward_queue q JOIN production_job j ON j.id = q.id
ORDER BY q.id LIMIT :limit
)";

const char* const JournalUnqueueSql =
    "DELETE FROM forward_queue WHERE id = :id AND version = :version";

const char* const JournalBacklogSql = R"(
SELECT COUNT(*), MIN(j.started_at_ms)
FROM forward_queue q JOIN production_job j ON j.id = q.id
)";

const char* const ForwardJobsSql = R"(
INSERT INTO production_job (journal_id, local_id, scope, station, slot, port_path,
  loader_version, stage, started_at_ms, ended_at_ms, result, fail_step, serial_number, serial16,
  ledger_cycle, firmware_crc32, firmware_length, tool_version, fail_detail)
SELECT :journal_id, local_id, scope, station, slot, port_path, loader_version, stage, started_at_ms,
  ended_at_ms, result, fail_step, serial_number, serial16, ledger_cycle, firmware_crc32,
  firmware_length, tool_version, fail_detail
FROM json_to_recordset(:rows::json) AS r(local_id bigint, scope text, station text,
  slot integer, port_path text, loader_version text, stage text, started_at_ms bigint,
  ended_at_ms bigint, result text, fail_step text, serial_number bigint, serial16 integer,
  ledger_cycle integer, firmware_crc32 bigint, firmware_length integer, tool_version text,
  fail_detail text)
ON CONFLICT (station, journal_id, local_id) DO UPDATE
  SET ended_at_ms = EXCLUDED.ended_at_ms, result = EXCLUDED.result,
      fail_step = EXCLUDED.fail_step, fail_detail = EXCLUDED.fail_detail
  WHERE production_job.ended_at_ms IS NULL
)";

const char* const ForwardPanelSql = R"(
INSERT INTO station_panel (station, slot, colour, line1, line2, updated_at_ms)
SELECT station, slot, colour, line1, line2, updated_at_ms
FROM json_to_recordset(:rows::json) AS r(station text, slot integer, colour text, line1 text,
  line2 text, updated_at_ms bigint)
ON CONFLICT (station, slot) DO UPDATE
  SET colour = EXCLUDED.colour, line1 = EXCLUDED.line1, line2 = EXCLUDED.line2,
      updated_at_ms = EXCLUDED.updated_at_ms
)";

const char* const ForwardStatusSql = R"(
INSERT INTO station_status (station, total, succeeded, failed, language, heard_at_ms)
VALUES (:station, :total, :succeeded, :failed, :language, :heard_at_ms)
ON CONFLICT (station) DO UPDATE
  SET total = EXCLUDED.total, succeeded = EXCLUDED.succeeded, failed = EXCLUDED.failed,
      language = EXCLUDED.language, heard_at_ms = EXCLUDED.heard_at_ms
)";

const SchemaColumn AddedColumns[] = {
    {"fail_detail", "ALTER TABLE production_job ADD COLUMN fail_detail TEXT NOT NULL DEFAULT ''"},
    {nullptr, nullptr},
};

}  // namespace record

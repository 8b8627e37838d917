/*
 * Holds the SQL text SqlRecord runs, one copy for both stores. FindFreeSerialSql is assembled
 * during static initialisation from literal pieces, the gap limit SpreadWindow + 2 and the offset
 * rows from Steps. SchemaSql and AddedColumns are arrays that the schema code walks until their
 * null entry.
 */
#include "record/RecordStatements.h"

#include <string>

namespace record {

namespace {

// 0 .. SpreadWindow - 1 as rows, written so that both stores read it.
std::string Steps() {
    // With SpreadWindow 16 this gives "SELECT 0 AS k UNION ALL SELECT 1 AS k … UNION ALL SELECT 15
    // AS k": one row per offset into a gap.
    std::string steps;
    for (int step = 0; step < SpreadWindow; ++step) {
        steps += (step ? " UNION ALL SELECT " : "SELECT ") + std::to_string(step) + " AS k";
    }
    return steps;
}

}  // namespace

// Worked: with :from 5 and 5, 6 and 9 taken, gap_bounds yields (5,4), (6,5), (7,8) and (10,65534).
// The empty ones drop, and the candidates are 7, 8 and 10 through 25, so skip 0 gives 7 and skip 3
// gives 11. Each gap gives at most SpreadWindow candidates, so an OFFSET past them all returns
// NULL. 4660 and 43605 are 0x1234 and 0xAA55 in decimal. Numbers below :from are never looked at,
// so wrapping is the caller's search from 1.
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

// Rows with a NULL ledger_cycle never collide under the unique constraint, because NULLs count as
// distinct there; only ledger rows can be skipped. A skipped insert returns no row.
const char* const InsertJobSql = R"(
INSERT INTO production_job (scope, station, slot, port_path, loader_version, stage,
  started_at_ms, serial_number, serial16, ledger_cycle, firmware_crc32, firmware_length,
  tool_version)
VALUES (:scope, :station, :slot, :port_path, :loader_version, :stage, :started_at_ms,
  :serial_number, :serial16, :ledger_cycle, :firmware_crc32, :firmware_length, :tool_version)
ON CONFLICT (scope, ledger_cycle, serial16) DO NOTHING
RETURNING id
)";

// Because of ended_at_ms IS NULL, a second finish of the same row changes zero rows, which
// FinishJob reports as an error.
const char* const FinishJobSql = R"(
UPDATE production_job SET ended_at_ms = :ended_at_ms, result = :result, fail_step = :fail_step,
  fail_detail = :fail_detail
WHERE id = :id AND ended_at_ms IS NULL
)";

// A NULL bound drops that limit and an empty station matches every station. to_ms is exclusive,
// and id orders jobs that started in the same millisecond.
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

// The checks mean a ledger row must hold a non-reserved serial16, and ended_at_ms and result are
// set together or not at all. slot is stored 1-based.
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
    nullptr,
};

// UpgradeSchema probes each listed column and adds the missing ones; the null name ends the list.
const SchemaColumn AddedColumns[] = {
    {"fail_detail", "ALTER TABLE production_job ADD COLUMN fail_detail TEXT NOT NULL DEFAULT ''"},
    {nullptr, nullptr},
};

}  // namespace record

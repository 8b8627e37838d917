// The record's statements, written once for both stores. Parameters are named (:scope);
// SQLite binds them by name, the PostgreSQL store turns them into typed positional ones.
#pragma once

#include <string>

namespace record {

// One row: the scope's current cycle (1 when none) and the (:skip + 1)-th free number at or
// above :from in it (NULL when there are fewer). One ordered pass over the numbers taken at
// or above :from finds the free gaps between them (no lookup per candidate, so a line with
// thousands of numbers taken still answers in well under a millisecond); the first few gaps
// give the candidates, reserved values left out.
extern const std::string FindFreeSerialSql;

// Stations that lost a number to another at the same moment pick among this many free numbers
// on their next try, instead of all racing for the same next one again.
constexpr int SpreadWindow = 16;

// Makes the job's row. A number another job of the cycle holds makes it insert nothing and
// return no id: the database's own unique constraint decides every race.
extern const char* const InsertJobSql;

// Completes a row that is not completed yet.
extern const char* const FinishJobSql;

// Rows by start time; the columns in JobRow's order.
extern const char* const ListJobsSql;

// The table and its index, null-terminated; @ID@ stands for the store's auto-numbered key.
extern const char* const SchemaSql[];

// Columns added after the table was first made, each with the statement that adds it to a
// table made without it (records.db files and servers of earlier versions); ends with nulls.
struct SchemaColumn {
    const char* name;
    const char* addSql;
};
extern const SchemaColumn AddedColumns[];

}  // namespace record

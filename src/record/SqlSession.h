// One connection to a store, used by one thread at a time. The record's logic is written
// once against this; SQLite and PostgreSQL each supply one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace record {

struct SqlValue {
    enum Kind { Null, Integer, Text };
    Kind kind = Null;
    int64_t number = 0;
    std::string text;

    static SqlValue Int(int64_t value) { return {Integer, value, {}}; }
    static SqlValue Str(std::string value) { return {Text, 0, std::move(value)}; }
    static SqlValue NullInt() { return {Null, 0, {}}; }
    bool IsNull() const { return kind == Null; }
};

struct SqlParam {
    const char* name;  // without the colon
    SqlValue value;
    // A null still needs its type on a typed store.
    bool integerType = true;
};

using SqlRow = std::vector<SqlValue>;

class SqlSession {
public:
    virtual ~SqlSession() = default;

    // Runs one statement. rows (when given) receives every row; changed (when given) the
    // count of rows an INSERT/UPDATE changed. false with a reason that holds no secret.
    virtual bool Run(const char* sql, const std::vector<SqlParam>& params,
                     std::vector<SqlRow>* rows, int64_t* changed, std::string& error) = 0;

    // Starts the transaction a BeginJob runs in (empty: each statement commits alone).
    virtual const char* BeginWriteSql() const = 0;

    // The key column of the schema, e.g. "INTEGER PRIMARY KEY".
    virtual const char* IdColumnSql() const = 0;

    // false once the connection is lost; the record then drops it instead of reusing it.
    virtual bool Healthy() const = 0;
    // A session that may only read (a report): the record's table is taken as there, never
    // created, so one who may not write the store can still read it.
    virtual bool ReadsOnly() const { return false; }
};

}  // namespace record

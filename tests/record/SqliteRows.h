// The rows a statement gives on a SQLite file, read past the record's own code: one line a row,
// columns joined by '|', NULL spelt out.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

inline std::string SqliteRows(const std::filesystem::path& file, const char* sql) {
    sqlite3* database = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &database), SQLITE_OK);
    std::string out;
    sqlite3_exec(
        database, sql,
        [](void* text, int columns, char** values, char**) {
            for (int i = 0; i < columns; ++i) {
                *static_cast<std::string*>(text) += values[i] ? values[i] : "NULL";
                *static_cast<std::string*>(text) += i + 1 < columns ? "|" : "\n";
            }
            return 0;
        },
        &out, nullptr);
    sqlite3_close(database);
    return out;
}

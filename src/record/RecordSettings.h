// Which record a station writes, from the [Record] section of config.ini:
//   Store=sqlite (default) | postgresql
//   Connection=<libpq connection string or URI>   (empty: libpq's environment and ~/.pgpass)
//   Station=<this station's name>                  (default: the host name)
//   Line=<line name>                               (stations naming the same line share one
//                                                   serial-number ledger; default: the station)
//   Connections=<most connections open at once>    (PostgreSQL; default 2)
// The SQLite file is records.db beside config.ini.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "record/ProductionRecord.h"

namespace record {

enum class StoreKind { Sqlite, Postgres };

struct RecordSettings {
    StoreKind store = StoreKind::Sqlite;
    std::filesystem::path sqliteFile;
    std::string connection;  // holds a password at times: never print it
    RecordIdentity identity;
    int maxConnections = 2;
    // How long a SQLite statement waits for another process holding the file.
    int sqliteBusyTimeoutMs = 10000;
};

// false with a reason when the section names something this program cannot use (an unknown
// store): the station must not fall back to another record on its own.
bool ReadRecordSettings(const std::filesystem::path& configFile, RecordSettings& settings,
                        std::string& error);

// A warning (never holding the password) when the connection in configFile holds a database
// password and users other than the file's owner may read the file; empty otherwise.
std::string ExposedPasswordWarning(const std::filesystem::path& configFile,
                                   const RecordSettings& settings);

// The record the settings name. Nothing is opened yet: a store that is down fails the jobs
// that need it, not the program's start.
std::unique_ptr<IProductionRecord> OpenProductionRecord(const RecordSettings& settings);

// The record the settings name, for reading only (mptool-records): an SQLite file is opened
// read-only and must exist, a server's sessions run read-only transactions, and the table is
// never created, so an operator without write access can report and nothing is changed.
std::unique_ptr<IProductionRecord> OpenProductionRecordForReading(const RecordSettings& settings);

// A record every call of which fails with the given reason (settings that cannot be used).
std::unique_ptr<IProductionRecord> UnavailableRecord(std::string reason);

std::string HostName();

}  // namespace record

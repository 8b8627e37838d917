// What the line page serves and where from, read from its own configuration file:
//   [Line]
//   Listen=127.0.0.1            address to bind; anything but loopback needs Token
//   Port=8087
//   Token=<secret>              asked of every request when set; at least 16 characters
//   StaleAfterSeconds=120       a station not heard from for this long is shown as stopped
//   [Record]
//   Store=sqlite | postgresql
//   File=/var/lib/mptool/records.db   (sqlite)
//   Connection=<libpq connection string>   (postgresql; empty: libpq's environment)
// The token and the connection string are secrets: never printed, logged or echoed.
#pragma once

#include <filesystem>
#include <string>

namespace line {

enum class Store { Sqlite, Postgres };

struct LineSettings {
    std::string listen = "127.0.0.1";
    int port = 8087;
    std::string token;
    int staleAfterSeconds = 120;
    Store store = Store::Sqlite;
    std::filesystem::path sqliteFile = "/var/lib/mptool/records.db";
    std::string connection;
};

constexpr size_t MinimumTokenLength = 16;

// Reads the file over the defaults. A missing file leaves the defaults; an unreadable one or
// a value that cannot be used is an error with a reason that holds no secret.
bool ReadLineSettings(const std::filesystem::path& file, LineSettings& settings,
                      std::string& error);

// Refuses what would expose the record: a non-loopback address without a token (or with one
// too short to be a secret), a port outside 0-65535.
bool CheckLineSettings(const LineSettings& settings, std::string& error);

// 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackAddress(const std::string& address);

// Compares a presented token with the configured one in time that depends on the configured
// token's length only.
bool TokenMatches(const std::string& presented, const std::string& expected);

}  // namespace line

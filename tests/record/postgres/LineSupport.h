// What the line tests share: the throw-away server's controls (from with-postgres.sh), a
// station with a records.db of its own, and waiting for what a user would see.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "record/RecordSettings.h"

namespace line_test {

// Runs one of with-postgres.sh's commands: MPTOOL_TEST_PG_STOP, _START, _FREEZE, _THAW.
inline void Server(const char* variable) {
    const char* command = std::getenv(variable);
    ASSERT_NE(command, nullptr) << variable << " is not set: run through with-postgres.sh";
    ASSERT_EQ(std::system((std::string(command) + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Polls until `done` holds; false after the deadline. Deadlines are generous: a busy machine
// is slow, not wrong.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::seconds deadline = std::chrono::seconds(120)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A folder for the test's stations' records.db files, removed at the end.
class Folder {
public:
    Folder() {
        static int counter = 0;
        m_path = std::filesystem::temp_directory_path() /
                 ("line-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
        std::filesystem::create_directories(m_path);
    }
    ~Folder() { std::filesystem::remove_all(m_path); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::filesystem::path Journal(const std::string& station) const {
        std::filesystem::create_directories(m_path / station);
        return m_path / station / "records.db";
    }

private:
    std::filesystem::path m_path;
};

inline record::RecordSettings LineSettings(const std::string& station, const std::string& line,
                                           const std::filesystem::path& journal,
                                           int block = 256, const std::string& connection = "") {
    record::RecordSettings settings;
    settings.store = record::StoreKind::Postgres;
    settings.identity = {station, line};
    settings.sqliteFile = journal;
    settings.leaseBlock = block;
    settings.connection = connection;
    return settings;
}

inline record::JobStart Start(int32_t proposed, int slot = 0) {
    record::JobStart start;
    start.startedAtMs = record::NowMs();
    start.slot = slot;
    start.portPath = "1-2." + std::to_string(slot + 1);
    start.loaderVersion = "0102";
    start.proposedSerial = proposed;
    start.firmwareCrc32 = 0x12345678;
    start.firmwareLength = 11776;
    start.toolVersion = "test";
    return start;
}

// psql's one-value answer (empty on failure).
inline std::string PsqlValue(const std::string& sql, const std::string& database = "") {
    const std::string command = "psql -X -q -t -A " +
                                (database.empty() ? std::string() : "-d " + database + " ") +
                                "-c \"" + sql + "\" 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

inline int64_t BacklogRows(record::IProductionRecord& station) {
    record::Backlog backlog;
    std::string error;
    return station.ReadBacklog(backlog, error) ? backlog.rows : -1;
}

}  // namespace line_test

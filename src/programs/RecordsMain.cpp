// mptool-records: reads the production record the station writes (the one config.ini's
// [Record] section names): a per-day summary, or the rows as a CSV file for a spreadsheet.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/ConfigFile.h"
#include "platform/file/ReplacingFile.h"
#include "record/RecordExport.h"
#include "record/RecordSettings.h"

namespace {

const char* Usage() {
    return "usage: mptool-records [--config FILE] [--from TIME] [--to TIME] [--station NAME]\n"
           "                      [--csv FILE [--summary]]\n"
           "\n"
           "Prints, per day (UTC) and station, the mice burned, failed (by step), stopped and\n"
           "left unfinished; with --csv writes the rows to FILE instead (UTF-8, for a\n"
           "spreadsheet), and with --summary as well.\n"
           "\n"
           "  --config FILE   the config.ini whose [Record] section names the record\n"
           "                  (default: config.ini beside the program)\n"
           "  --from TIME     jobs started at or after TIME: YYYY-MM-DD[ HH:MM[:SS]], UTC\n"
           "  --to TIME       jobs started before TIME (a day alone: up to its end)\n"
           "  --station NAME  one station's jobs only\n";
}

// Compares the 16-byte header every SQLite database begins with, the literal's fifteen characters
// plus its terminating zero; a file shorter than 16 bytes or unreadable is not SQLite.
bool IsSqliteFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char header[16] = {};
    return in.read(header, sizeof header) && std::memcmp(header, "SQLite format 3", 16) == 0;
}

// Also for a file not there yet (the record's log files come and go with its writers).
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code error;
    // equivalent fails with error set when either path does not exist; the weakly canonical forms
    // below resolve the existing part of each path and keep the rest as written.
    if (std::filesystem::equivalent(a, b, error)) return true;
    const auto canonicalA = std::filesystem::weakly_canonical(a, error);
    // The same error code is reused, so a failure in either canonical form counts as different
    // files.
    if (error) return false;
    const auto canonicalB = std::filesystem::weakly_canonical(b, error);
    return !error && canonicalA == canonicalB;
}

// Why the CSV must not go to this file, or empty. Writing over the station's record, its
// log files or config.ini would destroy the very numbers the station exists to keep, and any
// SQLite file is someone's record.
std::string CsvTargetProblem(const std::filesystem::path& csv,
                             const record::RecordSettings& settings) {
    if (settings.store == record::StoreKind::Sqlite) {
        // The empty suffix is the database itself, the others are the side files SQLite keeps
        // beside it.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            if (SameFile(csv, settings.sqliteFile.string() + suffix)) {
                return "is the station's production record";
            }
        }
    }
    if (SameFile(csv, ConfigFilePath())) return "is the station's config.ini";
    // Checked last: an existing CSV of the same name may be replaced, an SQLite file may not.
    if (IsSqliteFile(csv)) return "is an SQLite database, not a CSV file";
    return {};
}

}  // namespace

// Exit status is 0 on success, 2 for a wrong command line or a refused --csv target, and 1 when
// the settings, the record or the CSV file fail.
int main(int argc, char** argv) {
    std::string csvFile;
    bool summary = false;
    record::JobFilter filter;
    // Kept as given, before --to of a day alone is stretched to that day's end, so --from and --to
    // on the same day compare equal and pass.
    int64_t fromMs = 0, toMs = 0;  // as given, to compare them
    std::string fromText, toText;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Returns null at the end of the line; i moves on only when a value exists.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) return nullptr;
            return argv[++i];
        };
        const char* argument = nullptr;
        // Help is printed and the program ends at once, even after other options.
        if (option == "--help" || option == "-h") {
            std::printf("%s", Usage());
            return 0;
        } else if (option == "--summary") {
            // The only option without a value; continue skips the value step below.
            summary = true;
            continue;
        } else if (option != "--config" && option != "--csv" && option != "--from" &&
                   option != "--to" && option != "--station") {
            std::fprintf(stderr, "mptool-records: unknown option %s\n\n%s", option.c_str(),
                         Usage());
            return 2;
        }
        argument = value();
        if (!argument) {
            std::fprintf(stderr, "mptool-records: %s needs a value\n\n%s", option.c_str(), Usage());
            return 2;
        }
        if (option == "--config") {
            SetConfigFilePathOverride(argument);
        } else if (option == "--csv") {
            csvFile = argument;
        } else if (option == "--station") {
            filter.station = argument;
        } else {
            int64_t ms = 0;
            if (!record::ParseUtc(argument, ms)) {
                std::fprintf(stderr,
                             "mptool-records: %s %s: not a time (YYYY-MM-DD[ HH:MM[:SS]])\n",
                             option.c_str(), argument);
                return 2;
            }
            if (option == "--from") {
                filter.fromMs = fromMs = ms;
                fromText = argument;
            } else {
                // A ten-character argument is a day alone; adding 86400000 ms, one day, ends the
                // range at the next midnight so the whole day is included.
                filter.toMs = std::strlen(argument) == 10 ? ms + 86400000 : ms;
                toMs = ms;
                toText = argument;
            }
        }
    }
    // Compared on the times as given, so a range whose --from lies after its --to is refused
    // before any record is read.
    if (filter.fromMs && filter.toMs && fromMs > toMs) {
        std::fprintf(stderr, "mptool-records: --from %s is after --to %s\n", fromText.c_str(),
                     toText.c_str());
        return 2;
    }

    record::RecordSettings settings;
    std::string error;
    if (!record::ReadRecordSettings(ConfigFilePath(), settings, error)) {
        std::fprintf(stderr, "mptool-records: %s\n", error.c_str());
        return 1;
    }
    // The warning goes to stderr and does not stop the run.
    if (const std::string warning = record::ExposedPasswordWarning(ConfigFilePath(), settings);
        !warning.empty()) {
        std::fprintf(stderr, "mptool-records: WARNING: %s\n", warning.c_str());
    }
    if (!csvFile.empty()) {
        // Checked before the record is opened, so a refused target costs no reading.
        if (const std::string problem = CsvTargetProblem(csvFile, settings); !problem.empty()) {
            std::fprintf(stderr, "mptool-records: --csv %s: %s; nothing written\n", csvFile.c_str(),
                         problem.c_str());
            return 2;
        }
    }
    // Reading never makes a record: a mistyped --config must not leave an empty file behind.
    std::error_code missing;
    // Only the SQLite store has a file to look for; other stores go straight to the open below.
    if (settings.store == record::StoreKind::Sqlite &&
        !std::filesystem::exists(settings.sqliteFile, missing)) {
        std::fprintf(stderr, "mptool-records: no record at %s\n", settings.sqliteFile.c_str());
        return 1;
    }
    const auto store = record::OpenProductionRecordForReading(settings);
    std::vector<record::JobRow> rows;
    if (!store->ListJobs(filter, rows, error)) {
        std::fprintf(stderr, "mptool-records: %s: %s\n", store->Describe().c_str(), error.c_str());
        return 1;
    }
    if (!csvFile.empty()) {
        // Through a temporary file: a full disk leaves the earlier CSV (or none), never a
        // truncated one that looks complete.
        std::ostringstream csv;
        record::WriteCsv(rows, csv);
        file::ReplacingFile out(csvFile);
        if (!out.Write(csv.str()) || !out.Commit()) {
            std::fprintf(stderr, "mptool-records: cannot write %s\n", out.Error().c_str());
            return 1;
        }
        std::fprintf(stderr, "mptool-records: %zu rows from %s written to %s\n", rows.size(),
                     store->Describe().c_str(), csvFile.c_str());
        // With --summary the table follows on stdout; the row count goes to stderr, so stdout
        // holds only the table.
        if (!summary) return 0;
    }
    // Without --csv the summary table is the only output.
    std::printf("%s", record::SummaryTable(rows).c_str());
    return 0;
}

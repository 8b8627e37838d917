// mptool-records: reads the production record the station writes (the one config.ini's
// [Record] section names): a per-day summary, or the rows as a CSV file for a spreadsheet.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/ConfigFile.h"
#include "record/RecordExport.h"
#include "record/RecordSettings.h"

namespace {

const char* Usage() {
    return "usage: mptool-records [--config FILE] [--from TIME] [--to TIME] [--station NAME]\n"
           "                      [--csv FILE [--summary]]\n"
           "\n"
           "Prints, per day (UTC) and station, the mice burned, failed (by step), stopped and\n"
           "left unfinished; with --csv writes the rows to FILE instead (UTF-8, for a\n"
           "spreadsheet), and with --summary as well. For a line's station it also shows its\n"
           "backlog: the rows its records.db holds that the line's server does not have yet\n"
           "(it sends what it can first).\n"
           "\n"
           "  --config FILE   the config.ini whose [Record] section names the record\n"
           "                  (default: config.ini beside the program)\n"
           "  --from TIME     jobs started at or after TIME: YYYY-MM-DD[ HH:MM[:SS]], UTC\n"
           "  --to TIME       jobs started before TIME (a day alone: up to its end)\n"
           "  --station NAME  one station's jobs only\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string csvFile;
    bool summary = false;
    record::JobFilter filter;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) return nullptr;
            return argv[++i];
        };
        const char* argument = nullptr;
        if (option == "--help" || option == "-h") {
            std::printf("%s", Usage());
            return 0;
        } else if (option == "--summary") {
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
                filter.fromMs = ms;
            } else {
                filter.toMs = std::strlen(argument) == 10 ? ms + 86400000 : ms;
            }
        }
    }

    record::RecordSettings settings;
    std::string error;
    if (!record::ReadRecordSettings(ConfigFilePath(), settings, error)) {
        std::fprintf(stderr, "mptool-records: %s\n", error.c_str());
        return 1;
    }
    settings.forwardInBackground = false;
    // Reading never makes a record: a mistyped --config must not leave an empty file behind.
    std::error_code missing;
    if (settings.store == record::StoreKind::Sqlite &&
        !std::filesystem::exists(settings.sqliteFile, missing)) {
        std::fprintf(stderr, "mptool-records: no record at %s\n", settings.sqliteFile.c_str());
        return 1;
    }
    const auto store = record::OpenProductionRecord(settings);
    // A line station's rows the server does not have yet: a reader must know the server's
    // figures leave them out.
    record::Backlog backlog;
    std::string backlogError;
    std::string backlogLine;
    if (!store->ReadBacklog(backlog, backlogError)) {
        backlogLine = "backlog: cannot read it: " + backlogError;
    } else if (settings.store == record::StoreKind::Postgres) {
        backlogLine = "backlog: " + std::to_string(backlog.rows) + " row" +
                      (backlog.rows == 1 ? "" : "s") + " of " + settings.identity.station +
                      " not on the server yet (or not in their newest state)";
        if (backlog.oldestStartedAtMs) {
            backlogLine += ", oldest job started " + record::FormatUtc(*backlog.oldestStartedAtMs);
        }
    }
    std::vector<record::JobRow> rows;
    if (!store->ListJobs(filter, rows, error)) {
        std::fprintf(stderr, "mptool-records: %s: %s\n", store->Describe().c_str(), error.c_str());
        if (!backlogLine.empty()) std::fprintf(stderr, "mptool-records: %s\n", backlogLine.c_str());
        return 1;
    }
    // What is left after ListJobs forwarded what it could.
    if (!backlogLine.empty() && store->ReadBacklog(backlog, backlogError) && backlog.rows == 0) {
        backlogLine = "backlog: none, the server has every row of " + settings.identity.station;
    }
    if (!csvFile.empty()) {
        std::ofstream out(csvFile, std::ios::binary | std::ios::trunc);
        if (out) record::WriteCsv(rows, out);
        out.close();
        if (!out) {
            std::fprintf(stderr, "mptool-records: cannot write %s\n", csvFile.c_str());
            return 1;
        }
        std::fprintf(stderr, "mptool-records: %zu rows from %s written to %s\n", rows.size(),
                     store->Describe().c_str(), csvFile.c_str());
        if (!backlogLine.empty()) std::fprintf(stderr, "mptool-records: %s\n", backlogLine.c_str());
        if (!summary) return 0;
    }
    std::printf("%s", record::SummaryTable(rows).c_str());
    if (!backlogLine.empty()) std::printf("%s\n", backlogLine.c_str());
    return 0;
}

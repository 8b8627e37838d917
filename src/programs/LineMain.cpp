// mptool-line: the line supervisor's page over the production record, read-only.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "line/LineData.h"
#include "line/LineServer.h"
#include "line/LineSettings.h"
#include "record/PostgresSession.h"
#include "record/ProductionRecord.h"

namespace {

constexpr const char* DefaultConfig = "/etc/mptool/line.ini";

const char* const Usage =
    "Usage: mptool-line [OPTION]...\n"
    "Serves the production line's page (stations now, yield, failures, units) over the\n"
    "production record, read-only, from a built-in web server.\n"
    "\n"
    "  --config FILE   the page's settings (default /etc/mptool/line.ini)\n"
    "  --listen ADDR   address to listen on (default 127.0.0.1; any other needs a token)\n"
    "  --port N        port to listen on (default 8087; 0 takes a free one)\n"
    "  --sqlite FILE   read this SQLite record (a station's records.db)\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "The settings file:\n"
    "  [Line]    Listen=, Port=, Token=, StaleAfterSeconds=\n"
    "  [Record]  Store=sqlite|postgresql, File=, Connection=\n";

// Reads the whole file as bytes into text; text is left untouched when the file cannot be opened.
bool ReadFile(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string config = DefaultConfig;
    std::string listen, port, sqlite;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Takes the argument after the option and moves i past it; at the end of argv it reports
        // failure, which main treats like an unknown option.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        bool known = true;
        if (option == "--help") {
            std::printf("%s", Usage);
            return 0;
        } else if (option == "--version") {
            std::printf("mptool-line %s\n", MPTOOL_VERSION);
            return 0;
        } else if (option == "--config") {
            known = value(config);
        } else if (option == "--listen") {
            known = value(listen);
        } else if (option == "--port") {
            known = value(port);
        } else if (option == "--sqlite") {
            known = value(sqlite);
        } else {
            known = false;
        }
        if (!known) {
            std::fprintf(stderr, "mptool-line: unknown option or missing value: %s\n\n%s",
                         option.c_str(), Usage);
            // Exit code 2 marks a usage or settings error; 1 marks a failure while binding or
            // serving.
            return 2;
        }
    }

    // The settings file is read first and non-empty command-line values then override it, so a
    // flag wins over the file.
    line::LineSettings settings;
    std::string error;
    if (!line::ReadLineSettings(config, settings, error)) {
        std::fprintf(stderr, "mptool-line: %s\n", error.c_str());
        return 2;
    }
    if (!listen.empty()) settings.listen = listen;
    if (!port.empty()) {
        char* end = nullptr;
        const long parsed = std::strtol(port.c_str(), &end, 10);
        // The whole text must be a number: 8087x and -1 are refused, while 0 is accepted.
        if (*end != '\0' || parsed < 0 || parsed > 65535) {
            std::fprintf(stderr, "mptool-line: --port takes a number from 0 to 65535\n");
            return 2;
        }
        settings.port = static_cast<int>(parsed);
    }
    if (!sqlite.empty()) {
        // --sqlite sets the store kind as well as the file, whatever the settings file chose.
        settings.store = line::Store::Sqlite;
        settings.sqliteFile = sqlite;
    }
    // Checked only after every override, so the combination that will actually run is the one
    // judged.
    if (!line::CheckLineSettings(settings, error)) {
        std::fprintf(stderr, "mptool-line: %s\n", error.c_str());
        return 2;
    }

    std::string chartJs;
    // A missing chart script only warns; the server starts with an empty chartJs.
    if (!ReadFile(MPTOOL_CHARTJS_FILE, chartJs)) {
        std::fprintf(stderr,
                     "mptool-line: WARNING: %s is missing (package libjs-chart.js): the page "
                     "shows its tables without plots\n",
                     MPTOOL_CHARTJS_FILE);
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server; every other thread
    // (the server's own) inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before LineData and LineServer are created, so a SIGINT arriving while they start
    // stays pending instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const auto data = line::LineData::Open(settings);
    line::LineServer server(*data, settings, chartJs, [] { return record::NowMs(); });
    if (!server.Bind(error)) {
        std::fprintf(stderr, "mptool-line: %s\n", error.c_str());
        return 1;
    }
    const std::string where = settings.store == line::Store::Sqlite
                                  ? "SQLite " + settings.sqliteFile.string()
                                  : record::DescribePostgresTarget(settings.connection);
    const bool v6 = settings.listen.find(':') != std::string::npos;
    // server.Port() is the port actually bound, so --port 0 prints the one the system gave.
    std::printf("mptool-line: serving %s at http://%s%s%s:%d/%s\n", where.c_str(), v6 ? "[" : "",
                settings.listen.c_str(), v6 ? "]" : "", server.Port(),
                settings.token.empty() ? "" : " (token required)");
    // Flushed so a process reading stdout through a pipe sees the address at once.
    std::fflush(stdout);

    std::thread stopper([&] {
        int received = 0;
        // sigwait takes one pending SIGINT or SIGTERM from the blocked set; the thread then asks
        // the server to stop.
        sigwait(&stopSignals, &received);
        server.Stop();
    });
    const bool served = server.Run();
    // The server can also end on its own (a failed accept): wake the waiting thread.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // Joined before server goes out of scope, since the lambda holds a reference to it.
    stopper.join();
    return served ? 0 : 1;
}

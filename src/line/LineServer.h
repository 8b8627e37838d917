// The line page's HTTP server: its own embedded page, Chart.js from the system, and the JSON
// of LineData. Serves GET only, no file it was not built with, and no request without the
// token when one is configured (header "Authorization: Bearer <token>", the cookie the page
// sets, or "?token=" on the page's own address, which is exchanged for the cookie at once so
// the secret does not stay in the address bar). Without a token it answers only requests
// addressed to a loopback name, so a web page elsewhere cannot reach it by renaming itself.
// Nothing is logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "line/LineData.h"
#include "line/LineSettings.h"

namespace httplib {
class Server;
}

namespace line {

class LineServer {
public:
    using Clock = std::function<int64_t()>;  // UTC milliseconds

    // chartJs: the Chart.js file's text; empty serves the page without its plots.
    LineServer(LineData& data, LineSettings settings, std::string chartJs, Clock now);
    ~LineServer();
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;

    // Binds the configured address and port (0 takes a free port). Refuses settings that
    // CheckLineSettings refuses.
    bool Bind(std::string& error);
    int Port() const { return m_port; }

    // Answers requests until Stop (from any thread; a Stop before Run makes Run return at once).
    bool Run();
    void Stop();

private:
    void Routes();

    LineData& m_data;
    const LineSettings m_settings;
    const std::string m_chartJs;
    const Clock m_now;
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
    std::atomic<bool> m_runStarted{false};
    std::atomic<bool> m_runEnded{false};
    std::atomic<bool> m_stopping{false};
};

// The page's files, built into the program.
struct PageFile {
    const char* path;
    const char* contentType;
    const unsigned char* data;
    unsigned long size;
};
extern const PageFile PageFiles[];
extern const unsigned long PageFileCount;

}  // namespace line

// The line page's server and settings without a browser: what it serves, to whom, and the
// rules its figures follow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "HttpProbe.h"
#include "LineSeed.h"
#include "line/LineData.h"
#include "line/LineServer.h"
#include "line/LineSettings.h"
#include "support/TempDir.h"

namespace {

// A server over a seeded record on a free loopback port, for one test.
class RunningServer {
public:
    explicit RunningServer(line::LineSettings settings) {
        settings.port = 0;
        settings.sqliteFile = m_dir / "records.db";
        seed::WriteRecord(settings.sqliteFile, false);
        m_data = line::LineData::Open(settings);
        m_server = std::make_unique<line::LineServer>(*m_data, settings, "/* chart */",
                                                      [] { return seed::NowMs; });
        std::string error;
        EXPECT_TRUE(m_server->Bind(error)) << error;
        m_thread = std::thread([this] { m_server->Run(); });
    }
    ~RunningServer() {
        m_server->Stop();
        m_thread.join();
    }
    int Port() const { return m_server->Port(); }

private:
    TempDir m_dir;
    std::unique_ptr<line::LineData> m_data;
    std::unique_ptr<line::LineServer> m_server;
    std::thread m_thread;
};

TEST(LineServer, ServesOnlyItsOwnFiles) {
    RunningServer server({});
    EXPECT_EQ(probe::Get(server.Port(), "/").status, 200);
    EXPECT_EQ(probe::Get(server.Port(), "/page.js").status, 200);
    EXPECT_EQ(probe::Get(server.Port(), "/chart.min.js").body, "/* chart */");
    for (const char* path : {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                             "/page.js/../../../etc/passwd", "//etc/passwd", "/pageXjs",
                             "/..%2f..%2fetc%2fpasswd", "/usr/share/javascript/chart.js/chart.js",
                             "/page.css%00.js", "/api/../../etc/passwd"}) {
        const probe::Reply reply = probe::Get(server.Port(), path);
        EXPECT_EQ(reply.status, 404) << path;
        EXPECT_EQ(reply.body.find("root:"), std::string::npos) << path;
    }
    EXPECT_EQ(probe::Raw(server.Port(), "POST /api/units HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Content-Length: 0\r\nConnection: close\r\n\r\n")
                  .status / 100, 4);
    const probe::Reply page = probe::Get(server.Port(), "/");
    EXPECT_NE(page.head.find("Content-Security-Policy: default-src 'none'; script-src 'self'"),
              std::string::npos);
}

TEST(LineServer, ApiRefusesBadRangesAndAnswersJson) {
    RunningServer server({});
    const std::string range = "from=" + std::to_string(seed::DayStartMs) +
                              "&to=" + std::to_string(seed::DayEndMs);
    const probe::Reply good = probe::Get(server.Port(), "/api/yield?" + range);
    EXPECT_EQ(good.status, 200);
    EXPECT_NE(good.head.find("application/json"), std::string::npos);
    // The station called <script>... arrives escaped even inside JSON.
    EXPECT_EQ(good.body.find("<script>"), std::string::npos);
    EXPECT_NE(good.body.find("\\u003cscript\\u003e"), std::string::npos);
    for (const char* query : {"from=1&to=1", "from=2&to=1", "from=x&to=2", "from=1",
                              "from=-5&to=10", "from=0&to=99999999999999"}) {
        EXPECT_EQ(probe::Get(server.Port(), std::string("/api/failures?") + query).status, 400)
            << query;
    }
    // A record without the reason column: the steps still come, without reasons.
    const probe::Reply failures = probe::Get(server.Port(), "/api/failures?" + range);
    EXPECT_EQ(failures.status, 200);
    EXPECT_NE(failures.body.find("\"reasons_kept\":false"), std::string::npos);
}

TEST(LineServer, WithoutATokenOnlyLoopbackNamesAreAnswered) {
    RunningServer server({});
    EXPECT_EQ(probe::Get(server.Port(), "/api/cycles", "", "localhost").status, 200);
    EXPECT_EQ(probe::Get(server.Port(), "/api/cycles", "", "[::1]").status, 200);
    // A page elsewhere whose name was pointed at 127.0.0.1 (DNS rebinding).
    EXPECT_EQ(probe::Get(server.Port(), "/api/cycles", "", "attacker.example").status, 403);
}

TEST(LineServer, ATokenIsAskedOfEveryRequest) {
    line::LineSettings settings;
    settings.token = "s3cret-token-of-the-line-0123456789";
    RunningServer server(settings);
    const int port = server.Port();
    EXPECT_EQ(probe::Get(port, "/api/cycles").status, 401);
    EXPECT_EQ(probe::Get(port, "/").status, 401);
    EXPECT_EQ(probe::Get(port, "/api/cycles", "Authorization: Bearer wrong\r\n").status, 401);
    EXPECT_EQ(probe::Get(port, "/api/cycles",
                         "Authorization: Bearer s3cret-token-of-the-line-012345678\r\n").status, 401);
    EXPECT_EQ(probe::Get(port, "/api/cycles", "Cookie: mptool_line_token=nope\r\n").status, 401);
    EXPECT_EQ(probe::Get(port, "/api/cycles?token=" + settings.token).status, 401);  // page only
    EXPECT_EQ(probe::Get(port, "/api/cycles", "Authorization: Bearer " + settings.token + "\r\n",
                         "line-server.example").status, 200);
    EXPECT_EQ(probe::Get(port, "/api/cycles", "Cookie: a=b; mptool_line_token=" + settings.token + "\r\n").status, 200);
    // The page's address with the token: a cookie the scripts cannot read, and the token out
    // of the address bar.
    const probe::Reply entry = probe::Get(port, "/?token=" + settings.token);
    EXPECT_EQ(entry.status, 303);
    EXPECT_NE(entry.head.find("Location: /\r\n"), std::string::npos);
    EXPECT_NE(entry.head.find("HttpOnly; SameSite=Strict"), std::string::npos);
    // A refusal never tells the token.
    EXPECT_EQ(probe::Get(port, "/api/cycles").body.find(settings.token), std::string::npos);
}

TEST(LineSettings, ANonLoopbackAddressNeedsAToken) {
    struct Case {
        const char* listen;
        const char* token;
        bool accepted;
    } cases[] = {
        {"127.0.0.1", "", true},
        {"127.8.9.10", "", true},
        {"::1", "", true},
        {"localhost", "", true},
        {"0.0.0.0", "", false},
        {"::", "", false},
        {"192.168.10.4", "", false},
        {"192.168.10.4", "short", false},
        {"192.168.10.4", "a-long-enough-token-123", true},
        {"127.0.0.1", "a token with blanks in it", false},
        {"0.0.0.0", "semi;colon;token;0123456", false},
    };
    for (const Case& c : cases) {
        line::LineSettings settings;
        settings.listen = c.listen;
        settings.token = c.token;
        std::string error;
        EXPECT_EQ(line::CheckLineSettings(settings, error), c.accepted) << c.listen << " " << c.token;
        EXPECT_EQ(error.find("a-long-enough"), std::string::npos);
    }
    // The program itself refuses to start, and says why.
    TempDir dir;
    const std::string out = (dir / "out").string();
    const int status = std::system((std::string(MPTOOL_LINE_PROGRAM) +
                                    " --config /nonexistent --listen 0.0.0.0 --port 0 >" + out + " 2>&1")
                                       .c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::ifstream in(out);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("without a token"), std::string::npos) << said;
}

TEST(LineSettings, ReadFromTheFileAndRefusedWhenUnusable) {
    TempDir dir;
    const auto file = dir / "line.ini";
    std::ofstream(file) << "[Line]\nListen=0.0.0.0\nPort=9001\nToken=abcdefghijklmnopqrst\n"
                           "StaleAfterSeconds=30\n[Record]\nStore=postgresql\n"
                           "Connection=host=db1 dbname=line user=page\n";
    line::LineSettings settings;
    std::string error;
    ASSERT_TRUE(line::ReadLineSettings(file, settings, error)) << error;
    EXPECT_EQ(settings.listen, "0.0.0.0");
    EXPECT_EQ(settings.port, 9001);
    EXPECT_EQ(settings.staleAfterSeconds, 30);
    EXPECT_EQ(settings.store, line::Store::Postgres);
    EXPECT_EQ(settings.connection, "host=db1 dbname=line user=page");
    for (const char* bad : {"[Line]\nPort=70000\n", "[Line]\nPort=http\n", "[Record]\nStore=mysql\n"}) {
        std::ofstream(file, std::ios::trunc) << bad;
        line::LineSettings other;
        EXPECT_FALSE(line::ReadLineSettings(file, other, error)) << bad;
    }
}

TEST(LineFigures, SerialsAsOperatorsTypeThem) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"1A2B", true, 0x1A2B}, {"0x1a2b", true, 0x1A2B}, {"1a2bH", true, 0x1A2B},
        {"SN:1a2bH", true, 0x1A2B}, {" 1A2B ", true, 0x1A2B}, {"DEADBEEF", true, 0xDEADBEEF},
        {"", false, 0}, {"0x", false, 0}, {"123456789", false, 0}, {"1A2B'--", false, 0},
        {"1 OR 1=1", false, 0}, {"-1", false, 0}, {"g", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t value = 0;
        EXPECT_EQ(line::ParseSerial(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(LineFigures, AFixtureFaultIsASlotFailingFarMoreThanItsNeighbours) {
    struct Case {
        int64_t jobs, failed, otherJobs, otherFailed;
        bool flagged;
    } cases[] = {
        {20, 10, 300, 12, true},   // 50% against 4%
        {20, 4, 300, 0, false},    // too few failures to tell
        {20, 6, 300, 60, false},   // 30% against 20%: the whole station is bad
        {20, 5, 300, 3, true},     // 25% against 1%
        {100, 8, 300, 6, false},   // 8% against 2%: four times, but not 10 points above
        {20, 10, 0, 0, true},      // no other slot ran
        {50, 5, 300, 0, true},     // 10% against none: exactly 10 points above
    };
    for (const Case& c : cases) {
        EXPECT_EQ(line::LikelyFixtureFault(c.jobs, c.failed, c.otherJobs, c.otherFailed), c.flagged)
            << c.jobs << " " << c.failed << " " << c.otherJobs << " " << c.otherFailed;
    }
    EXPECT_EQ(line::PerMille(1, 3), 333);
    EXPECT_EQ(line::PerMille(2, 3), 667);
    EXPECT_EQ(line::PerMille(1, 8), 125);
    EXPECT_EQ(line::PerMille(5, 0), 0);
}

}  // namespace

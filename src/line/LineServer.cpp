/*
 * Serves the built-in page files, an optional Chart.js text and the JSON answers of LineData over
 * HTTP through cpp-httplib. The constructor registers every route, Bind claims the port, Run
 * blocks serving until Stop, which may come from another thread. A pre-routing handler runs ahead
 * of each route: without a token it admits only requests whose Host names a loopback address, with
 * one it wants a Bearer header, the cookie, or a ?token= on "/" that it swaps for the cookie. The
 * /api routes share one parser for the from/to window and one helper that turns LineData's success
 * flag into 200 or 503.
 */
#include "line/LineServer.h"

#include <httplib.h>

#include <chrono>
#include <thread>
#include <utility>

#include "line/Json.h"

namespace line {

namespace {

// Set with HttpOnly and SameSite=Strict once a /?token= matches, then read back by CookieValue on
// every later request.
constexpr const char* TokenCookie = "mptool_line_token";
// 86,400,000 ms: the window used when a request names neither from nor to.
constexpr int64_t DayMs = 24LL * 60 * 60 * 1000;
// 400 × 86,400,000 = 34,560,000,000 ms; a wider from/to window is answered with 400.
constexpr int64_t LongestRangeMs = 400 * DayMs;

// Only 1 to 16 decimal digits, no sign or blank; the largest, 9,999,999,999,999,999, stays below
// the int64 maximum, so the sum cannot overflow. On refusal value is left as it was, e.g.
// "1700000000000" gives 1,700,000,000,000 but "-5" gives false.
bool ParseMs(const std::string& text, int64_t& value) {
    if (text.empty() || text.size() > 16) return false;
    int64_t parsed = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        parsed = parsed * 10 + (c - '0');
    }
    value = parsed;
    return true;
}

// The body of every refusal from the API: an object whose one key, "error", holds the reason.
std::string ErrorJson(const std::string& reason) {
    Json json;
    json.BeginObject().Key("error").String(reason).EndObject();
    return json.Text();
}

// no-store keeps the browser from holding a copy of record data.
void SendJson(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(body, "application/json; charset=utf-8");
}

// The cookie's value among the request's cookies, or empty.
std::string CookieValue(const httplib::Request& request, const std::string& name) {
    // Splits on ';', drops leading blanks and returns what follows the first "name=" prefix: for
    // "a=1; b=xyz" and name "b" the result is "xyz". No header, or no match, gives an empty
    // string.
    const std::string header = request.get_header_value("Cookie");
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(at, end - at);
        const size_t first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? "" : pair.substr(first);
        // The '=' in the compared prefix stops a cookie named "b2" from matching "b".
        if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

// The host name of a Host header: "[::1]:8087" -> "::1", "localhost:8087" -> "localhost".
std::string HostName(const std::string& host) {
    // Bracketed IPv6 form; with no closing ']' the whole text is returned, which IsLoopbackAddress
    // then refuses.
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        return close == std::string::npos ? host : host.substr(1, close - 1);
    }
    // No ':' makes find return npos, so substr keeps the whole name.
    return host.substr(0, host.find(':'));
}

}  // namespace

LineServer::LineServer(LineData& data, LineSettings settings, std::string chartJs, Clock now)
    : m_data(data),
      m_settings(std::move(settings)),
      m_chartJs(std::move(chartJs)),
      m_now(std::move(now)),
      m_server(std::make_unique<httplib::Server>()) {
    // Registered here so every route exists before Bind and Run.
    Routes();
}

LineServer::~LineServer() = default;

bool LineServer::Bind(std::string& error) {
    // Settings that would expose the record never get a socket.
    if (!CheckLineSettings(m_settings, error)) return false;
    if (m_settings.port == 0) {
        // httplib returns the port it chose; a value not above zero falls through to the error
        // below.
        m_port = m_server->bind_to_any_port(m_settings.listen);
        if (m_port > 0) return true;
    } else if (m_server->bind_to_port(m_settings.listen, m_settings.port)) {
        m_port = m_settings.port;
        return true;
    }
    error = "cannot listen on " + m_settings.listen + " port " + std::to_string(m_settings.port) +
            " (in use, or not an address of this machine)";
    return false;
}

bool LineServer::Run() {
    // Set before m_stopping is read, while Stop sets m_stopping before reading m_runStarted: at
    // least one side sees the other, so a Stop is never lost.
    m_runStarted = true;
    // Stays true when a Stop came first and listen_after_bind is never called.
    bool served = true;
    if (!m_stopping) served = m_server->listen_after_bind();
    // Lets a waiting Stop leave its loop when listen_after_bind returned without the server ever
    // running.
    m_runEnded = true;
    return served;
}

void LineServer::Stop() {
    m_stopping = true;
    if (!m_runStarted) return;  // Run, when it comes, sees m_stopping and returns at once
    // The server ends only once it runs: a Stop right after Run began must wait for that.
    while (!m_server->is_running() && !m_runEnded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    m_server->stop();
}

void LineServer::Routes() {
    httplib::Server& server = *m_server;
    // Bodies above 4096 bytes are refused; every route here is a GET.
    server.set_payload_max_length(4096);
    // Sent on every answer, refusals included: scripts, styles and fetches only from this origin,
    // images also as data: URLs, no framing by any page.
    server.set_default_headers({
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
         "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
    });

    server.set_pre_routing_handler([this](const httplib::Request& request,
                                          httplib::Response& response) {
        using Outcome = httplib::Server::HandlerResponse;
        if (m_settings.token.empty()) {
            // Judged by the Host header the browser sent, not the peer: "localhost:8087" passes,
            // "example.test:8087" gets 403 even on the same socket.
            if (!IsLoopbackAddress(HostName(request.get_header_value("Host")))) {
                response.status = 403;
                response.set_content("This page answers only at a loopback address.\n",
                                     "text/plain; charset=utf-8");
                return Outcome::Handled;
            }
            return Outcome::Unhandled;
        }
        std::string presented;
        const std::string authorization = request.get_header_value("Authorization");
        // A Bearer header is taken first, then a query token on "/", then the cookie.
        if (authorization.compare(0, 7, "Bearer ") == 0) {
            presented = authorization.substr(7);
        } else if (request.path == "/" && request.has_param("token")) {
            presented = request.get_param_value("token");
            if (TokenMatches(presented, m_settings.token)) {
                // Into a cookie the page's scripts cannot read, and out of the address bar.
                response.set_header("Set-Cookie", std::string(TokenCookie) + "=" + presented +
                                                      "; Path=/; HttpOnly; SameSite=Strict");
                // 303 makes the browser GET "/" again without the query, now sending the cookie.
                response.set_redirect("/", 303);
                return Outcome::Handled;
            }
        } else {
            presented = CookieValue(request, TokenCookie);
        }
        // m_settings.token is non-empty here, so TokenMatches compares for real.
        if (TokenMatches(presented, m_settings.token)) return Outcome::Unhandled;
        response.status = 401;
        response.set_content(
            "This page needs its token: open it once as /?token=<token> (from the page's "
            "configuration).\n",
            "text/plain; charset=utf-8");
        return Outcome::Handled;
    });

    for (unsigned long i = 0; i < PageFileCount; ++i) {
        const PageFile& file = PageFiles[i];
        // Route patterns are regular expressions: the dots of a file name are meant literally.
        std::string pattern;
        // Each built-in file gets one fixed route: "/app.js" becomes "/app\.js", so "/appxjs"
        // finds no file.
        for (const char* c = file.path; *c; ++c) {
            if (*c == '.') pattern += '\\';
            pattern += *c;
        }
        // The reference points into the static PageFiles array, which outlives the server.
        server.Get(pattern, [&file](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "no-cache");
            response.set_content(reinterpret_cast<const char*>(file.data), file.size,
                                 file.contentType);
        });
    }
    server.Get(R"(/chart\.min\.js)", [this](const httplib::Request&, httplib::Response& response) {
        // With no Chart.js text the page loads and only its plots are missing.
        if (m_chartJs.empty()) {
            response.status = 404;
            return;
        }
        response.set_header("Cache-Control", "max-age=86400");
        response.set_content(m_chartJs, "text/javascript; charset=utf-8");
    });

    // from/to: UTC milliseconds; both absent = the last day.
    auto range = [this](const httplib::Request& request, httplib::Response& response,
                        int64_t& from, int64_t& to) {
        // Defaults come from the clock on each request: to is now, from a day earlier.
        to = m_now();
        from = to - DayMs;
        const bool haveFrom = request.has_param("from"), haveTo = request.has_param("to");
        if (!haveFrom && !haveTo) return true;
        // Exactly one of from/to, a non-digit, from equal to or after to, or more than 400 days
        // apart all get 400; from=1000&to=2000 passes.
        if (!haveFrom || !haveTo || !ParseMs(request.get_param_value("from"), from) ||
            !ParseMs(request.get_param_value("to"), to) || from >= to ||
            to - from > LongestRangeMs) {
            SendJson(response, 400,
                     ErrorJson("from and to must be UTC milliseconds, from before to, at most "
                               "400 days apart"));
            return false;
        }
        return true;
    };
    auto answer = [](httplib::Response& response, bool done, const std::string& json,
                     const std::string& error) {
        // done false means LineData could not read the record: 503 with its error text.
        if (done) {
            SendJson(response, 200, json);
        } else {
            SendJson(response, 503, ErrorJson("the record cannot be read: " + error));
        }
    };

    server.Get("/api/stations", [this, answer](const httplib::Request&, httplib::Response& response) {
        std::string json, error;
        // Stations and Unfinished get the current time; Yield and Failures get the window;
        // UnitJobs gets the serial; Cycles gets nothing.
        answer(response, m_data.Stations(m_now(), json, error), json, error);
    });
    server.Get("/api/yield", [this, range, answer](const httplib::Request& request,
                                                   httplib::Response& response) {
        int64_t from, to;
        if (!range(request, response, from, to)) return;
        std::string json, error;
        answer(response, m_data.Yield(from, to, json, error), json, error);
    });
    server.Get("/api/failures", [this, range, answer](const httplib::Request& request,
                                                      httplib::Response& response) {
        int64_t from, to;
        if (!range(request, response, from, to)) return;
        std::string json, error;
        answer(response, m_data.Failures(from, to, json, error), json, error);
    });
    server.Get("/api/units", [this, answer](const httplib::Request& request,
                                            httplib::Response& response) {
        uint32_t serial = 0;
        // A missing serial parameter reaches ParseSerial as an empty string.
        if (!ParseSerial(request.get_param_value("serial"), serial)) {
            SendJson(response, 400,
                     ErrorJson("a serial number is 1 to 8 hexadecimal digits, e.g. 1A2B"));
            return;
        }
        std::string json, error;
        answer(response, m_data.UnitJobs(serial, json, error), json, error);
    });
    server.Get("/api/cycles", [this, answer](const httplib::Request&, httplib::Response& response) {
        std::string json, error;
        answer(response, m_data.Cycles(json, error), json, error);
    });
    server.Get("/api/unfinished", [this, answer](const httplib::Request&,
                                                 httplib::Response& response) {
        std::string json, error;
        answer(response, m_data.Unfinished(m_now(), json, error), json, error);
    });
}

}  // namespace line

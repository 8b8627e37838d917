// Publishes what a station's panel shows (its sixteen tiles and its counters) into the
// station's own record file, where the forwarder picks it up for the line's page.
// A thread of its own looks at the panel a few times a second and writes only what changed,
// plus a heartbeat now and then so the page can tell a quiet station from a stopped one: the
// burn and the UI thread never wait for the file. A write that fails is tried again at the
// next look; the panel is a picture, and losing one is harmless.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace record {

class SqlSession;

struct PanelTile {
    std::string colour;  // the tile's fill, "#rrggbb"
    std::string line1;   // UTF-8
    std::string line2;
    bool operator==(const PanelTile&) const = default;
};

struct PanelSnapshot {
    std::array<PanelTile, 16> tiles;  // slot 0-15 (stored 1-16)
    int64_t succeeded = 0;
    int64_t failed = 0;
    std::string language;  // "en", "zh-CN" or "zh-TW"
    bool operator==(const PanelSnapshot&) const = default;
};

class StationPanelPublisher {
public:
    // Called on the publisher's thread: must only copy what it reads under the owners' locks.
    using Source = std::function<PanelSnapshot()>;

    struct Timing {
        std::chrono::milliseconds lookEvery{500};
        std::chrono::milliseconds heartbeatEvery{30000};
    };

    StationPanelPublisher(std::filesystem::path file, std::string station, Source source,
                          Timing timing);
    // Publishes the last picture and stops the thread.
    ~StationPanelPublisher();
    StationPanelPublisher(const StationPanelPublisher&) = delete;
    StationPanelPublisher& operator=(const StationPanelPublisher&) = delete;

    void Start();

    // Looks at the panel and writes what changed now, on the caller's thread (tests, and the
    // last picture at shutdown). false with a reason when the file refused the write.
    bool PublishNow(std::string& error);

private:
    void Run();
    bool Write(const PanelSnapshot& snapshot, bool heartbeat, std::string& error);

    const std::filesystem::path m_file;
    const std::string m_station;
    const Source m_source;
    const Timing m_timing;

    std::mutex m_writeLock;  // one writer at a time: the thread or PublishNow
    std::unique_ptr<SqlSession> m_session;
    bool m_havePublished = false;
    PanelSnapshot m_published;
    std::chrono::steady_clock::time_point m_lastHeartbeat;
    bool m_reportedFailure = false;

    std::mutex m_stopLock;
    std::condition_variable m_stopSignal;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace record

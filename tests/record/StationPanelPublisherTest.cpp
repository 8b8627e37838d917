// The station's panel in its own records.db: what changed is written, the rest left alone,
// a heartbeat now and then, and a file that refuses the write costs nothing but a retry.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "record/SqliteRows.h"
#include "record/StationPanelPublisher.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// A panel the test changes under a lock, as the dialog's tiles are.
struct Panel {
    std::mutex lock;
    record::PanelSnapshot snapshot;
    record::PanelSnapshot operator()() {
        std::lock_guard guard(lock);
        return snapshot;
    }
};

TEST(StationPanelPublisher, WritesWhatChangedAndLeavesTheRest) {
    TempDir dir;
    const auto file = dir / "records.db";
    Panel panel;
    for (auto& tile : panel.snapshot.tiles) tile = {"#ffffff", "No device", ""};
    panel.snapshot.language = "zh-CN";
    record::StationPanelPublisher publisher(file, "工位 <1>", [&] { return panel(); }, {1h, 1h});
    std::string error;
    ASSERT_TRUE(publisher.PublishNow(error)) << error;
    EXPECT_EQ(SqliteRows(file, "SELECT COUNT(*), MIN(slot), MAX(slot) FROM station_panel"),
              "16|1|16\n");
    EXPECT_EQ(
        SqliteRows(file, "SELECT station, total, succeeded, failed, language FROM station_status"),
        "工位 <1>|0|0|0|zh-CN\n");

    // Rows someone else touched show what a later publish rewrites.
    SqliteRows(file,
               "UPDATE station_panel SET line1 = 'untouched' WHERE slot = 5;"
               "UPDATE station_status SET total = -1");
    {
        std::lock_guard guard(panel.lock);
        panel.snapshot.tiles[1] = {"#00ff00", "Successful", "SN:1a2bH"};
        panel.snapshot.succeeded = 1;
    }
    ASSERT_TRUE(publisher.PublishNow(error)) << error;
    EXPECT_EQ(SqliteRows(file, "SELECT colour, line1, line2 FROM station_panel WHERE slot = 2"),
              "#00ff00|Successful|SN:1a2bH\n");
    EXPECT_EQ(SqliteRows(file, "SELECT line1 FROM station_panel WHERE slot = 5"), "untouched\n");
    EXPECT_EQ(SqliteRows(file, "SELECT total, succeeded FROM station_status"), "1|1\n");

    // Nothing changed, no heartbeat due: nothing written.
    SqliteRows(file, "UPDATE station_status SET total = -1");
    ASSERT_TRUE(publisher.PublishNow(error)) << error;
    EXPECT_EQ(SqliteRows(file, "SELECT total FROM station_status"), "-1\n");
}

TEST(StationPanelPublisher, HeartbeatRewritesTheWholePanel) {
    TempDir dir;
    const auto file = dir / "records.db";
    Panel panel;
    record::StationPanelPublisher publisher(file, "st", [&] { return panel(); }, {1h, 0ms});
    std::string error;
    ASSERT_TRUE(publisher.PublishNow(error)) << error;
    const std::string heard = SqliteRows(file, "SELECT heard_at_ms FROM station_status");
    SqliteRows(file, "UPDATE station_panel SET line1 = 'stale' WHERE slot = 5");
    std::this_thread::sleep_for(5ms);  // a later millisecond for the new heard_at_ms
    ASSERT_TRUE(publisher.PublishNow(error)) << error;
    EXPECT_EQ(SqliteRows(file, "SELECT line1 FROM station_panel WHERE slot = 5"), "\n");
    EXPECT_NE(SqliteRows(file, "SELECT heard_at_ms FROM station_status"), heard);
}

TEST(StationPanelPublisher, ItsThreadPublishesChangesAndTheLastPicture) {
    TempDir dir;
    const auto file = dir / "records.db";
    Panel panel;
    {
        record::StationPanelPublisher publisher(file, "st", [&] { return panel(); }, {5ms, 1h});
        publisher.Start();
        {
            std::lock_guard guard(panel.lock);
            panel.snapshot.tiles[15] = {"#ff0000", "Verify failed", ""};
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (SqliteRows(file, "SELECT line1 FROM station_panel WHERE slot = 16") !=
                   "Verify failed\n" &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(SqliteRows(file, "SELECT line1 FROM station_panel WHERE slot = 16"),
                  "Verify failed\n");
        std::lock_guard guard(panel.lock);
        panel.snapshot.failed = 7;
    }
    // Published on the way out, whatever the thread's next look would have been.
    EXPECT_EQ(SqliteRows(file, "SELECT failed FROM station_status"), "7\n");
}

TEST(StationPanelPublisher, AFileThatRefusesIsTriedAgain) {
    TempDir dir;
    const auto file = dir / "records.db";
    std::filesystem::create_directory(file);  // a folder where the file belongs
    Panel panel;
    record::StationPanelPublisher publisher(file, "st", [&] { return panel(); }, {1h, 1h});
    std::string error;
    EXPECT_FALSE(publisher.PublishNow(error));
    EXPECT_NE(error.find("records.db"), std::string::npos) << error;
    std::filesystem::remove(file);
    ASSERT_TRUE(publisher.PublishNow(error)) << error;
    EXPECT_EQ(SqliteRows(file, "SELECT COUNT(*) FROM station_panel"), "16\n");
}

}  // namespace

// The line's server stops while a station burns. A station that holds numbers burns on from
// them and its rows reach the server once it is back, without a restart; a station that holds
// none fails the slot clearly before its mouse is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "burn/JobRecord.h"
#include "record/postgres/LineSupport.h"
#include "support/PanelFixture.h"

namespace {

using device::sim::SimMouse;
using line_test::Server;

// Each test gets a station of its own on a per-process line, with its records.db kept in the
// fixture's temporary folder.
class ServerStopped : public PanelFixture {
protected:
    ServerStopped() {
        settings = line_test::LineSettings("station-stop-" + std::to_string(++counter),
                                           "line-stop-" + std::to_string(getpid()),
                                           temp / "records.db");
        // The record is opened before the panel exists and is handed to it, so the panel's burns
        // write through this same record.
        productionRecord = record::OpenProductionRecord(settings);
        SetProductionRecord(productionRecord);
    }
    ~ServerStopped() override {
        // The dialog is closed before the record is detached, so no burn is still using it.
        if (dialog) Close();
        SetProductionRecord(nullptr);
    }
    std::vector<record::JobRow> MyRows() {
        std::vector<record::JobRow> rows;
        std::string error;
        record::JobFilter filter;
        filter.station = settings.identity.station;
        EXPECT_TRUE(productionRecord->ListJobs(filter, rows, error)) << error;
        return rows;
    }
    static inline int counter = 0;
    record::RecordSettings settings;
    std::shared_ptr<record::IProductionRecord> productionRecord;
};

// The first burn runs while the server is up and leaves the station holding a leased block. The
// second burn then draws on that block while the server is stopped.
TEST_F(ServerStopped, StationBurnsOnFromItsLeaseAndTheRowsArriveLater) {
    sim.AddIspMouse();
    sim.AddIspMouse();
    Open();
    DoubleClickTile(0);
    Settle();
    ASSERT_EQ(Tile(0).m_strLine1, u"Successful");

    Server("MPTOOL_TEST_PG_STOP");
    DoubleClickTile(1);
    Settle();
    EXPECT_EQ(Tile(1).m_strLine1, u"Successful") << "the station holds numbers: it burns on";
    Server("MPTOOL_TEST_PG_START");

    // The backlog drains to zero only when the stored rows are sent to the restarted server by the
    // same record object.
    EXPECT_TRUE(line_test::WaitUntil([&] { return line_test::BacklogRows(*productionRecord) == 0; }))
        << "the rows did not reach the server once it was back";
    const std::vector<record::JobRow> rows = MyRows();
    ASSERT_EQ(rows.size(), 2u);
    // Tiles 0 and 1 are stored as slots 1 and 2.
    EXPECT_EQ(rows[0].slot, 1);
    EXPECT_EQ(rows[1].slot, 2);
    for (const record::JobRow& row : rows) EXPECT_EQ(row.result, "success");
    EXPECT_NE(rows[0].serial16, rows[1].serial16);
}

TEST_F(ServerStopped, StationWithoutNumbersFailsTheSlotBeforeTheMouse) {
    // Nothing has been burned yet, so the station holds no numbers when the server stops.
    SimMouse& refused = sim.AddIspMouse();
    Open();
    // The count is taken before the attempt, so any report sent to the mouse during the failed job
    // shows as a difference.
    const int reports = refused.ReportCount();
    Server("MPTOOL_TEST_PG_STOP");
    // Stderr is captured so that the logged cause can be checked alongside the tile.
    testing::internal::CaptureStderr();
    DoubleClickTile(0);
    Settle();
    const std::string errors = testing::internal::GetCapturedStderr();
    Server("MPTOOL_TEST_PG_START");

    EXPECT_EQ(Tile(0).m_strLine1, u"record unavailable");
    EXPECT_EQ(Tile(0).m_nState, TILE_RED);
    EXPECT_EQ(refused.ReportCount(), reports) << "a report reached the refused mouse";
    EXPECT_NE(errors.find("record unavailable (PostgreSQL"), std::string::npos) << errors;
    EXPECT_NE(errors.find("no serial numbers left"), std::string::npos) << errors;
    EXPECT_TRUE(MyRows().empty());
}

}  // namespace

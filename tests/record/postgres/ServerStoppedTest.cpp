// The line's server stops while a station burns: the slot that needs it then fails clearly
// before its mouse is touched, the slot already burning finishes, and once the server is back
// the station records again without a restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "burn/JobRecord.h"
#include "platform/dialog/WindowMessages.h"
#include "record/RecordSettings.h"
#include "support/PanelFixture.h"

using device::sim::SimInterface;
using device::sim::SimMouse;

namespace {

void Server(const char* variable) {
    const char* command = std::getenv(variable);
    ASSERT_NE(command, nullptr) << variable << " is not set: run through with-postgres.sh";
    ASSERT_EQ(std::system((std::string(command) + " >/dev/null 2>&1").c_str()), 0) << command;
}

class ServerStopped : public PanelFixture {
protected:
    ServerStopped() {
        settings.store = record::StoreKind::Postgres;
        settings.identity = {"station-stop", "line-stop-" + std::to_string(getpid())};
        SetProductionRecord(record::OpenProductionRecord(settings));
    }
    ~ServerStopped() override {
        if (dialog) Close();
        SetProductionRecord(nullptr);
    }
    record::RecordSettings settings;
};

TEST_F(ServerStopped, SlotsNeedingTheServerFailTheRestGoOn) {
    SimMouse& burning = sim.AddIspMouse();
    SimMouse& refused = sim.AddIspMouse();
    SimMouse& later = sim.AddIspMouse();
    Open();
    const int refusedReports = refused.ReportCount();

    // Slot 1 burns; at its third data block the server goes down and slot 2 is started.
    constexpr uint32_t Held = dialog::WM_USER + 900;
    std::promise<void> handled;
    burning.AtReport(
        'w', 3,
        [&] {
            Server("MPTOOL_TEST_PG_STOP");
            window.PostMessage(Held, 0, 0);
            handled.get_future().wait();
        },
        SimInterface::Data);
    testing::internal::CaptureStderr();
    DoubleClickTile(0);
    Settle([&](uint32_t message) {
        if (message != Held) return;
        DoubleClickTile(1);
        handled.set_value();
    });
    const std::string errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(Tile(0).m_strLine1, u"Successful") << "a slot that had its row goes on";
    EXPECT_EQ(Tile(0).m_nState, TILE_GREEN);
    EXPECT_EQ(Tile(1).m_strLine1, u"record unavailable");
    EXPECT_EQ(Tile(1).m_nState, TILE_RED);
    EXPECT_EQ(refused.ReportCount(), refusedReports) << "a report reached the refused mouse";
    EXPECT_NE(errors.find("record unavailable (PostgreSQL"), std::string::npos) << errors;
    EXPECT_NE(errors.find("could not complete a job's row"), std::string::npos) << errors;

    Server("MPTOOL_TEST_PG_START");
    DoubleClickTile(2);
    Settle();
    EXPECT_EQ(Tile(2).m_strLine1, u"Successful")
        << "the station records again once the server is back";

    std::vector<record::JobRow> rows;
    std::string error;
    record::JobFilter filter;
    filter.station = "station-stop";
    ASSERT_TRUE(record::OpenProductionRecord(settings)->ListJobs(filter, rows, error)) << error;
    std::vector<record::JobRow> mine;
    for (const record::JobRow& row : rows) {
        if (row.scope == settings.identity.scope) mine.push_back(row);
    }
    ASSERT_EQ(mine.size(), 2u) << "slot 2 made no row";
    EXPECT_EQ(mine[0].slot, 1);
    EXPECT_FALSE(mine[0].endedAtMs) << "its end could not be written: it reads as unfinished";
    EXPECT_EQ(mine[1].slot, 3);
    EXPECT_EQ(mine[1].result, "success");
    (void)later;
}

}  // namespace

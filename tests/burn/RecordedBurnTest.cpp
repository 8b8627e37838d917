// Burns with the production record on a temporary SQLite file: a row per job made before the
// mouse is touched, the record's number on the mouse, and no burn when the record is down.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "burn/JobRecord.h"
#include "burn/SlotWorker.h"
#include "firmware/InternalFirmware.h"
#include "platform/text/Text.h"
#include "record/RecordSettings.h"
#include "res/MessageTable.h"
#include "support/PanelFixture.h"

using device::sim::FaultRepeat;
using device::sim::SimInterface;
using device::sim::SimMouse;

namespace {

class RecordedBurn : public PanelFixture {
protected:
    RecordedBurn() {
        settings.sqliteFile = temp / "records.db";
        settings.identity = {"station-7", "line-2"};
        SetProductionRecord(record::OpenProductionRecord(settings));
    }
    ~RecordedBurn() override {
        if (dialog) Close();
        SetProductionRecord(nullptr);
        CurrentLanguage.store(LanguageEnglish);
    }

    std::vector<record::JobRow> Rows() {
        std::vector<record::JobRow> rows;
        std::string error;
        EXPECT_TRUE(record::OpenProductionRecord(settings)->ListJobs({}, rows, error)) << error;
        return rows;
    }

    static int32_t SerialOf(const SimMouse& mouse) {
        const auto info = mouse.InfoBlock();
        return info[6] << 8 | info[7];
    }

    record::RecordSettings settings;
};

// The row names the port the mouse itself is plugged into: behind a hub that is the deepest
// port in its device path, never the hub's own.
TEST(UsbPort, IsTheMousesOwnPortBehindAnyHubs) {
    const struct {
        const char* attachment;
        const char* port;
    } cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2", "1-2"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3.1", "1-3.1"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4/3-1.4.2", "3-1.4.2"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-10/1-10.12", "1-10.12"},
        // Not a USB device path: kept as it stands so the row still tells mice apart.
        {"hid:usb-0000:00:14.0-2/input0|", "hid:usb-0000:00:14.0-2/input0|"},
        {"sim-usb-port-3", "sim-usb-port-3"},
    };
    for (const auto& c : cases) EXPECT_EQ(UsbPortOf(c.attachment), c.port) << c.attachment;
}

TEST_F(RecordedBurn, EveryJobHasItsCompletedRow) {
    SimMouse& first = sim.AddIspMouse();
    SimMouse& failing = sim.AddIspMouse();
    SimMouse& third = sim.AddIspMouse();
    failing.RefuseReport('E', 1, FaultRepeat::Always);
    Open();
    // The failing step is stored in English whatever the panel shows.
    CurrentLanguage.store(LanguageSimplified);
    Click(1);
    Settle();

    EXPECT_EQ(Tile(1).m_nState, TILE_RED);
    const std::vector<record::JobRow> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    for (const record::JobRow& row : rows) {
        SCOPED_TRACE("slot " + std::to_string(row.slot));
        EXPECT_EQ(row.station, "station-7");
        EXPECT_EQ(row.scope, "line-2");
        EXPECT_EQ(row.stage, "normal");
        EXPECT_EQ(row.loaderVersion, "0102");
        EXPECT_FALSE(row.portPath.empty());
        EXPECT_EQ(row.firmwareCrc32, FirmwareImageCrc32());
        EXPECT_EQ(row.firmwareLength, FirmwareImageSize);
        EXPECT_FALSE(row.toolVersion.empty());
        ASSERT_TRUE(row.endedAtMs);
        EXPECT_GE(*row.endedAtMs, row.startedAtMs);
        if (row.slot == 2) {
            EXPECT_EQ(row.result, "failed");
            EXPECT_EQ(row.failStep, "Erase fail");
        } else {
            EXPECT_EQ(row.result, "success");
            EXPECT_EQ(row.failStep, "");
            EXPECT_EQ(*row.serial16, SerialOf(row.slot == 1 ? first : third));
        }
    }
}

// A config.ini brought back from yesterday's backup proposes numbers already on mice: the
// record hands out the next free ones, and those reach the mice, the tiles and config.ini.
TEST_F(RecordedBurn, AFailureCarriesItsReasonToStderrAndTheRowWhileTheTileKeepsTheStep) {
    sim.AddIspMouse();
    SimMouse& failing = sim.AddIspMouse();
    // Block 7 (the eighth data report of a write) times out in every one of the five writes.
    for (int write = 1; write <= 5; ++write)
        failing.RefuseReport('w', 8 * write, FaultRepeat::Once, SimInterface::Data, ETIMEDOUT);
    Open();
    testing::internal::CaptureStderr();
    Click(1);
    Settle();
    const std::string stderrText = testing::internal::GetCapturedStderr();

    const std::string line = "slot 2: write block 7: SetFeature: Connection timed out\n";
    EXPECT_NE(stderrText.find(line), std::string::npos) << stderrText;
    EXPECT_EQ(stderrText.find("slot 1:"), std::string::npos) << "a good burn prints nothing";
    EXPECT_EQ(stderrText.find(line), stderrText.rfind(line)) << "once per job";
    EXPECT_EQ(Tile(1).m_strLine1, u"Send data fail");
    EXPECT_EQ(Tile(1).m_nState, TILE_RED);
    EXPECT_EQ(Tile(0).m_nState, TILE_GREEN);

    const std::vector<record::JobRow> rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    for (const record::JobRow& row : rows) {
        if (row.slot == 2) {
            EXPECT_EQ(row.failStep, "Send data fail");
            EXPECT_EQ(row.failDetail, "write block 7: SetFeature: Connection timed out");
        } else {
            EXPECT_EQ(row.failDetail, "");
        }
    }
}

TEST_F(RecordedBurn, NumbersTheRecordHoldsAreNeverBurnedAgain) {
    {
        auto earlier = record::OpenProductionRecord(settings);
        for (int32_t taken : {1, 2}) {
            record::JobStart start;
            start.proposedSerial = taken;
            record::JobGrant grant;
            std::string error;
            ASSERT_TRUE(earlier->BeginJob(start, grant, error)) << error;
        }
    }
    WriteConfig("[Device]\nSerial number=1\n");
    SimMouse& first = sim.AddIspMouse();
    SimMouse& second = sim.AddIspMouse();
    Open();
    Click(1);
    Settle();

    // Both slots propose taken numbers at once; which of them asks first gets 3.
    const std::u16string shown[] = {Tile(0).m_strLine2, Tile(1).m_strLine2};
    EXPECT_TRUE((shown[0] == u"SN:3H" && shown[1] == u"SN:4H") ||
                (shown[0] == u"SN:4H" && shown[1] == u"SN:3H"))
        << text::ToUtf8(shown[0]) << " " << text::ToUtf8(shown[1]);
    EXPECT_EQ(shown[0], u"SN:" + text::FromUtf8(std::to_string(SerialOf(first))) + u"H");
    EXPECT_EQ(shown[1], u"SN:" + text::FromUtf8(std::to_string(SerialOf(second))) + u"H");
    Close();
    const std::string config = ReadConfig();
    const size_t at = config.find("Serial number=");
    ASSERT_NE(at, std::string::npos) << config;
    EXPECT_GE(std::stoi(config.substr(at + 14)), 5) << "the next start must begin above 4";
}

TEST_F(RecordedBurn, RecordThatCannotTakeTheRowFailsTheSlotBeforeTheMouseIsTouched) {
    SetProductionRecord(record::UnavailableRecord("server down"));
    SimMouse& first = sim.AddIspMouse();
    SimMouse& second = sim.AddIspMouse();
    Open();
    const int reportsBefore = first.ReportCount() + second.ReportCount();
    testing::internal::CaptureStderr();
    Click(1);
    Settle();
    const std::string errors = testing::internal::GetCapturedStderr();

    for (int slot : {0, 1}) {
        EXPECT_EQ(Tile(slot).m_strLine1, u"record unavailable");
        EXPECT_EQ(Tile(slot).m_nState, TILE_RED);
    }
    EXPECT_EQ(Text(1034), u"2");
    EXPECT_EQ(first.ReportCount() + second.ReportCount(), reportsBefore)
        << "a report reached a mouse";
    EXPECT_EQ(first.EraseCount() + second.EraseCount(), 0);
    size_t lines = 0;
    for (size_t at = 0; (at = errors.find("server down", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << "the reason once, not once per slot:\n" << errors;
}

// The record as a server that stops answering looks to the station: the end of the first
// job's row never returns until the test lets it.
class UnansweringRecord : public record::IProductionRecord {
public:
    explicit UnansweringRecord(std::unique_ptr<record::IProductionRecord> real)
        : m_real(std::move(real)) {}
    bool BeginJob(const record::JobStart& start, record::JobGrant& grant,
                  std::string& error) override {
        return m_real->BeginJob(start, grant, error);
    }
    bool FinishJob(int64_t rowId, record::JobResult result, std::string_view failStep,
                   int64_t endedAtMs, std::string& error, std::string_view failDetail) override {
        {
            std::unique_lock lock(m_lock);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_answering; });
        }
        const bool finished =
            m_real->FinishJob(rowId, result, failStep, endedAtMs, error, failDetail);
        std::lock_guard lock(m_lock);
        m_returned = true;
        m_changed.notify_all();
        return finished;
    }
    bool ListJobs(const record::JobFilter& filter, std::vector<record::JobRow>& rows,
                  std::string& error) override {
        return m_real->ListJobs(filter, rows, error);
    }
    std::string Describe() const override { return m_real->Describe(); }

    bool WaitEntered() {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_entered; });
    }
    // Answers again and waits until the call has returned.
    bool Answer() {
        std::unique_lock lock(m_lock);
        m_answering = true;
        m_changed.notify_all();
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_returned; });
    }

private:
    std::unique_ptr<record::IProductionRecord> m_real;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_entered = false, m_answering = false, m_returned = false;
};

// Ctrl-C (or the window closed) while the record does not answer: the tool still closes, says
// which slot it left waiting, and that job's row reads "started, not finished".
TEST_F(RecordedBurn, ClosingWhileTheRecordDoesNotAnswerEndsInBoundedTime) {
    auto record = std::make_shared<UnansweringRecord>(record::OpenProductionRecord(settings));
    SetProductionRecord(record);
    const int previousWait = RecordStopWaitMs();
    SetRecordStopWaitMs(300);
    sim.AddIspMouse();
    Open();
    Click(1);
    ASSERT_TRUE(record->WaitEntered());

    testing::internal::CaptureStderr();
    auto closed = std::async(std::launch::async, [this] { Close(); });
    const bool closedInTime =
        closed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(closedInTime) << "closing waited for the record";
    EXPECT_NE(printed.find("slot 1: the production record has not answered the end of a job"),
              std::string::npos)
        << printed;
    const std::vector<record::JobRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].endedAtMs.has_value()) << "the row reads \"started, not finished\"";

    EXPECT_TRUE(record->Answer());  // the worker let go ends without touching the window
    closed.wait();
    SetRecordStopWaitMs(previousWait);
    // The worker let go is still ending while the test goes on: the fixture and the process
    // must not be torn down under it. It has ended its job once it dropped its hold on the
    // record, the last thing it holds of the test's.
    std::weak_ptr<UnansweringRecord> held = record;
    record.reset();
    SetProductionRecord(nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!held.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(held.expired()) << "the worker let go never ended";
}

}  // namespace

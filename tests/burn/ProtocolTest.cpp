/*
 * Checks the burn protocol functions report by report against a simulated ISP mouse. Each test
 * builds a Rig: a simulated HID system with one mouse whose command and data interfaces are open,
 * a fake sleeper and a recording run context. It then calls the erase, write, read-back,
 * information-block, burn and close functions. Afterwards it compares the mouse's trace of
 * reports, its memory and information block, the waits requested and the progress reported. Faults
 * and stop requests are armed on the mouse before a call, and table rows give the expected result,
 * report count, waits or failure text.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "burn/Protocol.h"
#include "device/sim/SimHidSystem.h"
#include "firmware/InternalFirmware.h"
#include "support/FakeSleeper.h"

using namespace device::sim;

namespace {

// Report length for every command-interface call here; the single-command test shows 6 is the
// shortest accepted, while 5 and 0 send nothing.
constexpr size_t L = 514;
using InfoBlock = std::array<uint8_t, 8>;
// Starting information block, so a rewrite's kept first four bytes and its new last four can each
// be checked against it.
constexpr InfoBlock PresetInfo = {0x5A, 0xA5, 0x01, 0x02, 0x99, 0x98, 0x97, 0x96};

// Context for WriteImage and ReadBackImage: they poll StopRequested and call ReportProgress,
// recorded here as (done, total) pairs.
class RecordingContext : public IExchangeContext {
public:
    bool StopRequested() override { return stop.load(); }
    void ReportProgress(int done, int total) override {
        progress.emplace_back(done, total);
        // done counts from 1 (the full run expects 1..23 per pass), so the default 0 never trips.
        // Setting 5 stops after block 5 is reported: 'W' plus five blocks is 6 reports.
        if (done == stopAtProgress) stop = true;
    }

    // Set both here and by the callback StopAt arms on the mouse.
    std::atomic<bool> stop{false};
    int stopAtProgress = 0;  // a stop that arrives while block n is being reported
    std::vector<std::pair<int, int>> progress;
};

// One ISP mouse with both interfaces open, a fake clock and a run context.
struct Rig {
    Rig() : mouse(system.AddIspMouse()) {
        command = system.Open(mouse.CommandPath());
        data = system.Open(mouse.DataPath());
        mouse.SetInfoBlock(PresetInfo);
    }
    // Arms a stop request at the n-th report of a letter (every Get counts as 'r').
    void StopAt(char letter, int nth) {
        // The callback runs as the nth report with that letter reaches the mouse; "stop at block
        // 3" then expects 'W' plus three blocks, 4 reports, and nothing after.
        mouse.AtReport(letter, nth, [this] { context.stop = true; });
    }

    FakeSleeper sleeper;
    SimHidSystem system;
    // Reference into system. Members are destroyed in reverse order, so context, data and command
    // go before the mouse and the system.
    SimMouse& mouse;
    std::unique_ptr<device::IHidDevice> command;
    std::unique_ptr<device::IHidDevice> data;
    RecordingContext context;
};

// The pattern changes every byte. The first byte is 0xA7, not 0, so block 0's zeroed first pass
// and its whole repeat send different bytes.
std::vector<uint8_t> TestImage() {
    std::vector<uint8_t> image(FirmwareImageSize);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 0xA7);
    return image;
}

// `length` bytes: 5, the letter, then `rest`, then `fill` to the end.
std::vector<uint8_t> Report(size_t length, uint8_t letter, std::vector<uint8_t> rest,
                            uint8_t fill = 0x00) {
    // length must cover 2 + rest.size() bytes; nothing checks it.
    std::vector<uint8_t> report(length, fill);
    report[0] = 5;
    report[1] = letter;
    std::copy(rest.begin(), rest.end(), report.begin() + 2);
    return report;
}

// Data-interface write of block k: id 6, 'w', then image bytes k*512 to k*512+511, so k = 2 takes
// bytes 1024..1535. zeroFirst sends the block's first image byte as 0x00.
std::vector<uint8_t> DataBlock(const std::vector<uint8_t>& image, int k, bool zeroFirst) {
    std::vector<uint8_t> report(514);
    report[0] = 6;
    report[1] = 'w';
    std::copy(image.begin() + k * 512, image.begin() + (k + 1) * 512, report.begin() + 2);
    if (zeroFirst) report[2] = 0x00;
    return report;
}

// One report the trace must show, in order.
struct Expected {
    SimInterface where;
    ReportDirection direction;
    std::vector<uint8_t> bytes;           // for a Get: the buffer handed over, when it is fixed
    std::vector<uint8_t> replyData = {};  // for a Get: bytes 2.. of the reply
};

}  // namespace

// The whole conversation of one burn, report by report, against the byte table of the
// protocol; the mouse then holds the image and the new information block.
TEST(ProtocolTest, OneBurnSendsExactlyTheTabledReports) {
    Rig rig;
    const std::unique_ptr<FirmwareImage> built = BuildFirmwareImage();
    const std::vector<uint8_t> image(built->begin(), built->end());
    rig.mouse.SetLimited(true, 2);

    // The calls run in burn order on one rig, so the trace below is the whole conversation.
    ASSERT_TRUE(SendEraseCommand(*rig.command, L));
    ASSERT_TRUE(WriteImage(*rig.command, *rig.data, L, image, rig.context));
    ASSERT_TRUE(ReadBackImage(*rig.command, *rig.data, L, image, rig.context));
    // 0 + 1: a sensor setting of 0 goes out as 1, as in the burn flow.
    ASSERT_TRUE(RewriteInfoBlock(*rig.command, 0 + 1, 0x1235));
    ASSERT_TRUE(SendBurnCommand(*rig.command, L));
    ASSERT_TRUE(SendCloseCommand(*rig.command, L));

    const auto cmd = SimInterface::Command;
    const auto data = SimInterface::Data;
    const auto set = ReportDirection::Set;
    const auto get = ReportDirection::Get;
    // Sent twice: before the 23 blocks and again before block 0 is repeated.
    const std::vector<uint8_t> writeSetUp = Report(L, 'W', {0x00, 0x00, 0x00, 0x2E});
    std::vector<Expected> expected = {{cmd, set, Report(L, 'E', {}, 0x45)}, {cmd, set, writeSetUp}};
    // First pass: all 23 blocks, block 0 with its first byte zeroed.
    for (int k = 0; k < 23; ++k) expected.push_back({data, set, DataBlock(image, k, k == 0)});
    // Second set-up and block 0 in full, so the image's first byte lands only after every other
    // block.
    expected.push_back({cmd, set, writeSetUp});
    expected.push_back({data, set, DataBlock(image, 0, false)});
    // Read-back: one 'R' set-up, then 23 Gets on the data interface, each reply carrying 512 image
    // bytes from byte 2.
    expected.push_back({cmd, set, Report(L, 'R', {0x00, 0x00, 0x00, 0x2E})});
    for (int k = 0; k < 23; ++k) {
        std::vector<uint8_t> request;
        if (k == 0) {  // later requests reuse the buffer as the previous reply left it
            request.assign(514, 0x00);
            request[0] = 6;
            request[1] = 'r';
        }
        expected.push_back(
            {data, get, request,
             std::vector<uint8_t>(image.begin() + k * 512, image.begin() + (k + 1) * 512)});
    }
    const std::vector<uint8_t> infoRead = {5, 'r', 0, 0, 0, 0};
    // Information block read: an 'R' set-up at 0xFF80, address low byte first, then two Gets
    // returning four bytes each.
    expected.push_back({cmd, set, {5, 'R', 0x80, 0xFF, 0x08, 0x00}});
    expected.push_back(
        {cmd, get, infoRead, {PresetInfo[0], PresetInfo[1], PresetInfo[2], PresetInfo[3]}});
    expected.push_back(
        {cmd, get, infoRead, {PresetInfo[4], PresetInfo[5], PresetInfo[6], PresetInfo[7]}});
    // Then 'e', a 'W' set-up at the same address and two 'w' writes: the first puts back the four
    // bytes read, the second carries the new ones.
    expected.push_back({cmd, set, {5, 'e', 0xFF, 0x00, 0x00, 0x00}});
    expected.push_back({cmd, set, {5, 'W', 0x80, 0xFF, 0x08, 0x00}});
    expected.push_back(
        {cmd, set, {5, 'w', PresetInfo[0], PresetInfo[1], PresetInfo[2], PresetInfo[3]}});
    // Sensor byte 1, then 0, then serial 0x1235 high byte first.
    expected.push_back({cmd, set, {0x05, 0x77, 0x01, 0x00, 0x12, 0x35}});
    // 'U' and 'E' reports fill the rest with their own letter, 'Z' with zeros.
    expected.push_back({cmd, set, Report(L, 'U', {}, 0x55)});
    expected.push_back({cmd, set, Report(L, 'Z', {})});

    const std::vector<TraceEntry> trace = rig.mouse.Trace();
    // Sizes are asserted first so expected[i] stays in range; on a mismatch HexDump shows the
    // whole trace.
    ASSERT_EQ(trace.size(), expected.size()) << HexDump(trace);
    for (size_t i = 0; i < trace.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "report " << i << ": " << HexDump(trace[i]));
        const Expected& e = expected[i];
        EXPECT_TRUE(trace[i].accepted);
        EXPECT_EQ(trace[i].where, e.where);
        EXPECT_EQ(trace[i].direction, e.direction);
        // Sets and fixed Gets are compared whole. An unfixed Get is checked only for its length
        // and report id, since it reuses the buffer the previous reply left.
        if (e.direction == set || !e.bytes.empty()) {
            EXPECT_TRUE(trace[i].bytes == e.bytes)
                << "sent " << HexBytes(trace[i].bytes, 8) << ", expected " << HexBytes(e.bytes, 8);
        } else {
            ASSERT_EQ(trace[i].bytes.size(), 514u);
            EXPECT_EQ(trace[i].bytes[0], 6) << "the report id of a Get";
        }
        if (e.direction == get) {
            // A Get's reply is as long as the buffer handed over: 6 bytes for an information read,
            // 514 for an image block.
            ASSERT_EQ(trace[i].reply.size(), e.bytes.empty() ? 514u : e.bytes.size());
            // Only bytes after the id and letter are compared.
            EXPECT_TRUE(
                std::equal(e.replyData.begin(), e.replyData.end(), trace[i].reply.begin() + 2));
        }
    }

    const std::vector<uint8_t> memory = rig.mouse.Memory();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), memory.begin()));
    // The mouse's checksum over the image's length must match LoaderModel::Crc32 of the image.
    EXPECT_EQ(rig.mouse.ImageChecksum(image.size()), LoaderModel::Crc32(image));
    EXPECT_EQ(rig.mouse.InfoBlock(), (InfoBlock{PresetInfo[0], PresetInfo[1], PresetInfo[2],
                                                PresetInfo[3], 0x01, 0x00, 0x12, 0x35}));
    EXPECT_EQ(rig.mouse.BurnRecord()[3], 0x07) << "a limited mouse counts the burn";
    // The rewrite rows below show RewriteInfoBlock asking for 200 then 100, so the first 100 comes
    // from a call made before it.
    EXPECT_EQ(rig.sleeper.Requests(), (std::vector<int>{100, 200, 100}));
    std::vector<std::pair<int, int>> progress;
    // Two passes, write and read-back, each reporting 1..23 of 23.
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 1; k <= 23; ++k) progress.emplace_back(k, 23);
    }
    EXPECT_EQ(rig.context.progress, progress);
}

// One row per way an exchange can end early. reportsSent counts every report the mouse saw,
// served or not, so a row also proves that nothing was sent after the exchange ended.
TEST(ProtocolTest, FaultsEndEachExchangeWhereTheyShould) {
    enum class Exchange { Write, ReadBack, WriteThenReadBack, Rewrite };
    struct Case {
        const char* what;
        Exchange exchange;
        std::function<void(Rig&)> arm;
        bool result;
        size_t reportsSent;
        std::vector<int> waits;
        std::optional<InfoBlock> infoAfter = std::nullopt;
    };
    // Preset's first four bytes kept, then sensor byte 1, 0 and serial 0x1235.
    const InfoBlock rewritten = {0x5A, 0xA5, 0x01, 0x02, 0x01, 0x00, 0x12, 0x35};
    // A write is 'W', 23 blocks, 'W', block 0: 26 reports. So "block 6 refused" ends at 7, and a
    // pull after 10 still counts the refused 11th. A read-back is 'R' plus 23 Gets: byte 3000 is
    // in block 5 (3000 / 512), the sixth Get, 7 reports. A rewrite is 'R', two 'r', 'e', 'W', two
    // 'w': 7. Stopped runs return true.
    const Case cases[] = {
        {"write: set-up refused",
         Exchange::Write,
         [](Rig& r) { r.mouse.RefuseReport('W', 1); },
         false,
         1,
         {}},
        {"write: block 6 refused",
         Exchange::Write,
         [](Rig& r) { r.mouse.RefuseReport('w', 6); },
         false,
         7,
         {}},
        {"write: mouse pulled after 10 reports",
         Exchange::Write,
         [](Rig& r) { r.mouse.DisconnectAfterReports(10); },
         false,
         11,
         {}},
        {"write: stop before the first block",
         Exchange::Write,
         [](Rig& r) { r.StopAt('W', 1); },
         true,
         1,
         {}},
        {"write: stop at block 3", Exchange::Write, [](Rig& r) { r.StopAt('w', 3); }, true, 4, {}},
        {"write: stop while block 5 is reported",
         Exchange::Write,
         [](Rig& r) { r.context.stopAtProgress = 5; },
         true,
         6,
         {}},
        {"write: stop wins over a refused block",
         Exchange::Write,
         [](Rig& r) {
             // Refusal and stop are armed on the same third block; the row expects true, so the
             // stop decides the result.
             r.mouse.RefuseReport('w', 3);
             r.StopAt('w', 3);
         },
         true,
         4,
         {}},
        {"write: repeated set-up refused, still done",
         Exchange::Write,
         [](Rig& r) { r.mouse.RefuseReport('W', 2); },
         true,
         26,
         {}},
        {"write then read: block 0 repeat lost",
         Exchange::WriteThenReadBack,
         [](Rig& r) { r.mouse.LoseBlock0Repeat(); },
         false,
         26 + 2,
         {}},
        {"read: set-up refused",
         Exchange::ReadBack,
         [](Rig& r) { r.mouse.RefuseReport('R', 1); },
         false,
         1,
         {}},
        {"read: stop wins over a refused set-up",
         Exchange::ReadBack,
         [](Rig& r) {
             // The same for the read-back's set-up: stopped at the 'R' itself, nothing more sent,
             // result true.
             r.mouse.RefuseReport('R', 1);
             r.StopAt('R', 1);
         },
         true,
         1,
         {}},
        {"read: block 7 refused",
         Exchange::ReadBack,
         [](Rig& r) { r.mouse.RefuseReport('r', 7); },
         false,
         8,
         {}},
        {"read: byte 3000 corrupted",
         Exchange::ReadBack,
         [](Rig& r) { r.mouse.CorruptReadBack(3000, 0x10); },
         false,
         7,
         {}},
        {"read: first byte never written",
         Exchange::ReadBack,
         [](Rig& r) { r.mouse.Poke(0, std::vector<uint8_t>{0x00}); },
         false,
         2,
         {}},
        {"read: stop while block 5 is reported",
         Exchange::ReadBack,
         [](Rig& r) { r.context.stopAtProgress = 5; },
         true,
         6,
         {}},
        {"read: stop at block 4",
         Exchange::ReadBack,
         [](Rig& r) { r.StopAt('r', 4); },
         true,
         5,
         {}},
        {"info: 'R' refused, block left alone",
         Exchange::Rewrite,
         [](Rig& r) { r.mouse.RefuseReport('R', 1); },
         false,
         1,
         {},
         PresetInfo},
        {"info: first read refused, block left alone",
         Exchange::Rewrite,
         [](Rig& r) { r.mouse.RefuseReport('r', 1); },
         false,
         2,
         {},
         PresetInfo},
        {"info: mouse pulled after the 'R'",
         Exchange::Rewrite,
         [](Rig& r) { r.mouse.DisconnectAfterReports(1); },
         false,
         2,
         {},
         PresetInfo},
        {"info: second read refused, only the last 'w' counts",
         Exchange::Rewrite,
         [](Rig& r) { r.mouse.RefuseReport('r', 2); },
         true,
         7,
         {200, 100},
         rewritten},
        {"info: erase refused, only the last 'w' counts",
         Exchange::Rewrite,
         [](Rig& r) { r.mouse.RefuseReport('e', 1); },
         true,
         7,
         {200, 100},
         rewritten},
        {"info: write set-up refused, nothing sent into a transfer still open",
         Exchange::Rewrite,
         [](Rig& r) { r.mouse.RefuseReport('W', 1); },
         false,
         5,
         {200}},
        {"info: last 'w' refused",
         Exchange::Rewrite,
         [](Rig& r) { r.mouse.RefuseReport('w', 2); },
         false,
         7,
         {200, 100},
         InfoBlock{0x5A, 0xA5, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    const std::vector<uint8_t> image = TestImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        // Poked before arming, so a row's own Poke of byte 0 lands on top of the image.
        rig.mouse.Poke(0, image);  // what a good write left, for the read-back rows
        c.arm(rig);
        bool result = false;
        switch (c.exchange) {
            case Exchange::Write:
                result = WriteImage(*rig.command, *rig.data, L, image, rig.context);
                break;
            case Exchange::ReadBack:
                result = ReadBackImage(*rig.command, *rig.data, L, image, rig.context);
                break;
            case Exchange::WriteThenReadBack:
                ASSERT_TRUE(WriteImage(*rig.command, *rig.data, L, image, rig.context));
                result = ReadBackImage(*rig.command, *rig.data, L, image, rig.context);
                break;
            case Exchange::Rewrite:
                // Sensor byte 1 and serial 0x1235, so a successful rewrite leaves `rewritten`.
                result = RewriteInfoBlock(*rig.command, 1, 0x1235);
                break;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(rig.mouse.Trace().size(), c.reportsSent) << HexDump(rig.mouse.Trace(), 6);
        // Waits must match exactly: write and read-back rows expect none, and a refused
        // information 'W' set-up stops after the 200, before the 100.
        EXPECT_EQ(rig.sleeper.Requests(), c.waits);
        if (c.infoAfter) {
            EXPECT_EQ(rig.mouse.InfoBlock(), *c.infoAfter);
        }
    }
}

// A failed exchange says where it broke and the device's reason, as the line reads it.
TEST(ProtocolTest, AFailureNamesItsStepBlockAndReason) {
    using device::sim::FaultRepeat;
    using device::sim::SimInterface;
    enum class Exchange { Write, ReadBack, WriteThenReadBack, Rewrite };
    struct Case {
        const char* what;
        Exchange exchange;
        std::function<void(Rig&)> arm;
        const char* text;
    };
    // Block numbers in the texts count from 0, the mouse's report counts from 1. The eighth 'w' is
    // block 7, a pull after 'W' and blocks 0 to 2 fails block 3, and byte 2*512+9 is byte 9 of
    // block 2.
    const std::vector<Case> cases = {
        {"write set-up stalled", Exchange::Write, [](Rig& r) { r.mouse.RefuseReport('W', 1); },
         "write set-up: SetFeature: Broken pipe"},
        {"block 7 timed out", Exchange::Write,
         [](Rig& r) {
             r.mouse.RefuseReport('w', 8, FaultRepeat::Once, SimInterface::Data, ETIMEDOUT);
         },
         "write block 7: SetFeature: Connection timed out"},
        {"mouse pulled during block 3", Exchange::Write,
         [](Rig& r) { r.mouse.DisconnectAfterReports(4); },
         "write block 3: SetFeature: device gone"},
        {"read-back reply refused", Exchange::ReadBack,
         [](Rig& r) { r.mouse.RefuseReport('r', 2); },
         "read back block 1: GetFeature: Broken pipe"},
        {"read-back differs", Exchange::WriteThenReadBack,
         [](Rig& r) { r.mouse.CorruptReadBack(2 * 512 + 9); }, "compare block 2: byte 9 differs"},
        {"information block unreadable", Exchange::Rewrite,
         [](Rig& r) { r.mouse.RefuseReport('r', 1); },
         "information block read: GetFeature: Broken pipe"},
    };
    const std::vector<uint8_t> image = TestImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        // Memory starts as the test image, so only the armed fault can make a read-back differ.
        rig.mouse.Poke(0, image);
        c.arm(rig);
        // Filled only through the pointer passed below; the first write of WriteThenReadBack gets
        // none, so only the read-back's failure lands here.
        ExchangeFailure failure;
        // Starts true, so EXPECT_FALSE proves each call itself reported failure.
        bool result = true;
        switch (c.exchange) {
            case Exchange::Write:
                result = WriteImage(*rig.command, *rig.data, L, image, rig.context, &failure);
                break;
            case Exchange::ReadBack:
                result = ReadBackImage(*rig.command, *rig.data, L, image, rig.context, &failure);
                break;
            case Exchange::WriteThenReadBack:
                ASSERT_TRUE(WriteImage(*rig.command, *rig.data, L, image, rig.context));
                result = ReadBackImage(*rig.command, *rig.data, L, image, rig.context, &failure);
                break;
            case Exchange::Rewrite:
                result = RewriteInfoBlock(*rig.command, 1, 0x1235, &failure);
                break;
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(failure.Text(), c.text);
    }
}

TEST(ProtocolTest, InformationBlockCarriesSensorByteAndLow16BitsOfSerialHighFirst) {
    struct Case {
        int32_t sensorByte;
        int32_t serial;
        std::vector<uint8_t> lastReport;
    };
    // Only the sensor value's low byte is sent (0x103 gives 0x03), and only the serial's low 16
    // bits, high byte first (0x21235 gives 0x12, 0x35). The byte between is 0 in every row.
    const Case cases[] = {
        {1, 0x1235, {0x05, 0x77, 0x01, 0x00, 0x12, 0x35}},
        {0x103, 0x21235, {0x05, 0x77, 0x03, 0x00, 0x12, 0x35}},
        {2, 0xFFFF, {0x05, 0x77, 0x02, 0x00, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        Rig rig;
        // Only the last report carries these bytes, so only it is compared.
        EXPECT_TRUE(RewriteInfoBlock(*rig.command, c.sensorByte, c.serial));
        EXPECT_EQ(rig.mouse.Trace().back().bytes, c.lastReport) << std::hex << c.serial;
    }
}

// A report length too short for the six meaningful bytes, or an image that is not whole
// blocks, fails before anything is sent.
TEST(ProtocolTest, SingleCommandsAndUnfitInputs) {
    struct Case {
        const char* what;
        std::function<bool(Rig&)> run;
        std::vector<uint8_t> sent;  // empty: nothing may be sent and the result is false
    };
    const std::vector<uint8_t> image = TestImage();
    // 1000 bytes: one whole 512-byte block and 488 over.
    const std::vector<uint8_t> ragged(image.begin(), image.begin() + 1000);
    // 'E' at 6 is exactly six bytes, id 5 then the letter five times. 5 and 0 send nothing and
    // return false.
    const Case cases[] = {
        {"'E' at 6",
         [](Rig& r) { return SendEraseCommand(*r.command, 6); },
         {5, 'E', 'E', 'E', 'E', 'E'}},
        {"'U' at 514", [](Rig& r) { return SendBurnCommand(*r.command, 514); },
         Report(514, 'U', {}, 'U')},
        {"'Z' at 514", [](Rig& r) { return SendCloseCommand(*r.command, 514); },
         Report(514, 'Z', {})},
        {"'E' at 5", [](Rig& r) { return SendEraseCommand(*r.command, 5); }, {}},
        {"'Z' at 0", [](Rig& r) { return SendCloseCommand(*r.command, 0); }, {}},
        {"write at 5",
         [&](Rig& r) { return WriteImage(*r.command, *r.data, 5, image, r.context); },
         {}},
        {"read back at 5",
         [&](Rig& r) { return ReadBackImage(*r.command, *r.data, 5, image, r.context); },
         {}},
        {"write of 1000 bytes",
         [&](Rig& r) { return WriteImage(*r.command, *r.data, L, ragged, r.context); },
         {}},
        {"read back of no bytes",
         [&](Rig& r) { return ReadBackImage(*r.command, *r.data, L, {}, r.context); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        // A call returns true exactly when the row expects a report, and each such call sends one
        // report on the command interface.
        EXPECT_EQ(c.run(rig), !c.sent.empty());
        const std::vector<TraceEntry> trace = rig.mouse.Trace();
        if (c.sent.empty()) {
            EXPECT_TRUE(trace.empty()) << HexDump(trace);
        } else {
            ASSERT_EQ(trace.size(), 1u);
            EXPECT_EQ(trace[0].where, SimInterface::Command);
            EXPECT_TRUE(trace[0].bytes == c.sent) << HexDump(trace[0]);
        }
    }
}

/*
 * Exercises LoaderModel, the boot-loader model, through the report buffers a host would pass.
 * Command reports carry id 5, a letter and four bytes; data reports are 514 bytes with id 6 and
 * 'w'. A 'W' or 'R' command opens a transfer of an address and length, given low byte first. Later
 * 'w', data or 'r' reports use that transfer up, and the tests check what lands in Memory(),
 * InfoBlock() and BurnRecord(). Every refused report must leave memory as a fresh model has it.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string_view>
#include <vector>

#include "device/sim/LoaderModel.h"
#include "support/ReportBytes.h"

using device::sim::LoaderModel;

namespace {

// Builds a data report: id 6, letter 'w', then payload bytes first, first+1 and so on, wrapping at
// 256. A length below 514 gives a report the model must refuse.
std::vector<uint8_t> DataWrite(uint8_t first, size_t length = 514) {
    std::vector<uint8_t> report(length, 0);
    report[0] = 6;
    report[1] = 'w';
    for (size_t i = 2; i < length; ++i) report[i] = static_cast<uint8_t>(first + i - 2);
    return report;
}

// Asks for report id into a buffer of length bytes, with only byte 0 set, as a feature GET would
// be. On refusal it returns an empty vector, so any compare with an expected reply fails; ok
// reports the refusal itself.
std::vector<uint8_t> Get(LoaderModel& model, uint8_t id, size_t length, bool* ok = nullptr) {
    std::vector<uint8_t> reply(length, 0);
    reply[0] = id;
    const bool accepted = model.GetReport(reply);
    if (ok) *ok = accepted;
    return accepted ? reply : std::vector<uint8_t>{};
}

}  // namespace

TEST(LoaderModelTest, BlocksWrittenInOrderReadBackInOrder) {
    LoaderModel model;
    // The four bytes after 'W' are the address and the length, low byte first: 0x0200 and 0x0400,
    // that is two 512-byte blocks.
    ASSERT_TRUE(model.SetReport(Command('W', 0x00, 0x02, 0x00, 0x04, 514)));  // 1024 at 0x200
    ASSERT_TRUE(model.SetReport(DataWrite(0x10)));
    ASSERT_TRUE(model.SetReport(DataWrite(0x20)));
    EXPECT_FALSE(model.SetReport(DataWrite(0x30))) << "the open write is used up";

    // 'R' opens the same range for reading; each GET of report 6 returns the next 512 bytes after
    // the id and letter.
    ASSERT_TRUE(model.SetReport(Command('R', 0x00, 0x02, 0x00, 0x04, 514)));
    for (uint8_t first : {0x10, 0x20}) {
        const std::vector<uint8_t> reply = Get(model, 6, 514);
        ASSERT_EQ(reply.size(), 514u);
        EXPECT_EQ(reply[0], 6);
        for (size_t i = 0; i < 512; ++i) {
            ASSERT_EQ(reply[2 + i], static_cast<uint8_t>(first + i)) << "byte " << i;
            // The second block lands 512 bytes after the first, and memory must match the reply
            // byte for byte.
            ASSERT_EQ(model.Memory()[0x200 + (first == 0x20 ? 512 : 0) + i], reply[2 + i]);
        }
    }
    bool ok = true;
    Get(model, 6, 514, &ok);
    EXPECT_FALSE(ok) << "the open read is used up";
    // The byte just below 0x200 and the one just past 0x5FF keep the fresh model's 0xFF, so the
    // write stayed inside its range.
    EXPECT_EQ(model.Memory()[0x1FF], 0xFF);
    EXPECT_EQ(model.Memory()[0x600], 0xFF);
}

TEST(LoaderModelTest, EraseSparesInformationBlockAndBurnRecord) {
    LoaderModel model;
    // Three burns already done: the burn record's last byte is expected as 0x07, one bit per burn.
    model.SetLimited(true, 3);
    model.SetInfoBlock({1, 2, 3, 4, 5, 6, 7, 8});
    const std::vector<uint8_t> everywhere(LoaderModel::MemorySize, 0x00);
    std::vector<uint8_t> zeros(0xFC00, 0x00);
    // Zeroes below 0xFC00 and in 0x80 bytes at 0xFD00, so the erase has something to turn back
    // into 0xFF in the ranges checked below.
    model.Poke(0, zeros);
    model.Poke(0xFD00, std::vector<uint8_t>(0x80, 0x00));

    // Five 'E' bytes make the erase. It must reach every address checked below and leave the
    // information block and burn record as they were.
    ASSERT_TRUE(model.SetReport(Command('E', 'E', 'E', 'E', 'E', 514)));
    const std::vector<uint8_t>& memory = model.Memory();
    for (uint32_t address : {0x0000u, 0x2DFFu, 0xFBFFu, 0xFD00u, 0xFD7Fu}) {
        EXPECT_EQ(memory[address], 0xFF) << std::hex << address;
    }
    EXPECT_EQ(model.InfoBlock(), (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(model.BurnRecord(), (std::array<uint8_t, 4>{'a', 0, 0, 0x07}));
    EXPECT_EQ(model.EraseCount(), 1);
}

TEST(LoaderModelTest, InformationBlockReadEraseRewriteThroughCommandReports) {
    LoaderModel model;
    model.SetInfoBlock({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    // 'R' at 0xFF80 for 8 bytes reads the information block; each report-5 GET returns the next
    // four bytes after 'r'.
    ASSERT_TRUE(model.SetReport(Command('R', 0x80, 0xFF, 0x08, 0x00)));
    const std::vector<uint8_t> first = Get(model, 5, 6);
    const std::vector<uint8_t> second = Get(model, 5, 6);
    EXPECT_EQ(first, (std::vector<uint8_t>{5, 'r', 0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(second, (std::vector<uint8_t>{5, 'r', 0x55, 0x66, 0x77, 0x88}));

    // 'e' erases the information block, as the all-0xFF block below shows, before it is written
    // again.
    ASSERT_TRUE(model.SetReport(Command('e', 0xFF, 0, 0, 0)));
    EXPECT_EQ(model.InfoBlock(),
              (std::array<uint8_t, 8>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // 'W' at 0xFF80 for 8 bytes opens the block for two 'w' command reports of four bytes each; a
    // third finds nothing open.
    ASSERT_TRUE(model.SetReport(Command('W', 0x80, 0xFF, 0x08, 0x00)));
    ASSERT_TRUE(model.SetReport(Command('w', 0x11, 0x22, 0x33, 0x44)));
    ASSERT_TRUE(model.SetReport(Command('w', 0x01, 0x00, 0x12, 0x35)));
    EXPECT_FALSE(model.SetReport(Command('w', 9, 9, 9, 9))) << "8 bytes were opened";
    EXPECT_EQ(model.InfoBlock(),
              (std::array<uint8_t, 8>{0x11, 0x22, 0x33, 0x44, 0x01, 0x00, 0x12, 0x35}));
}

// The remaining-burns query as the tool makes it, after each 'U': the counter gains one bit
// per burn on a limited mouse and never moves on an unlimited one.
TEST(LoaderModelTest, BurnCommandCountsBurnsOnLimitedMiceOnly) {
    // burnsDone seeds the counter. The case with six done shows the top bit filling on the seventh
    // burn and the counter staying at 0xFF after that.
    struct Case {
        bool limited;
        int burnsDone;
        std::vector<uint8_t> countersAfterEachBurn;
    };
    const Case cases[] = {
        {true, 0, {0x01, 0x03, 0x07}},
        {true, 6, {0x7F, 0xFF, 0xFF}},
        {false, 0, {0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limited " << c.limited << " done " << c.burnsDone);
        LoaderModel model;
        model.SetLimited(c.limited, c.burnsDone);
        for (uint8_t expected : c.countersAfterEachBurn) {
            ASSERT_TRUE(model.SetReport(Command('U', 'U', 'U', 'U', 'U', 514)));
            // 'R' at 0xFCF0 for four bytes reads the burn record. Byte 2 of the reply is its first
            // byte ('a' when limited), and byte 5 is the counter.
            ASSERT_TRUE(model.SetReport(Command('R', 0xF0, 0xFC, 0x04, 0x00)));
            const std::vector<uint8_t> reply = Get(model, 5, 6);
            ASSERT_EQ(reply.size(), 6u);
            EXPECT_EQ(reply[2], c.limited ? 'a' : 0xFF);
            EXPECT_EQ(reply[5], expected);
        }
        // BurnCount counts every 'U' taken, whether the mouse is limited or not.
        EXPECT_EQ(model.BurnCount(), 3);
    }
}

TEST(LoaderModelTest, ApplicationModeAnswersIdentifyAndAsksToLeaveOnU) {
    // In application mode the model answers on a 9-byte report 5 instead of the loader's 6-byte
    // one.
    LoaderModel model(LoaderModel::Mode::Application);
    bool ok = true;
    Get(model, 5, 9, &ok);
    EXPECT_FALSE(ok) << "nothing to answer before 'I'";

    ASSERT_TRUE(model.SetReport(Command('I', 0, 0, 0, 0, 9)));
    std::vector<uint8_t> reply = Get(model, 5, 9);
    ASSERT_EQ(reply.size(), 9u);
    // Identify's answer puts 0xF9 and 0x02 right after the report id.
    EXPECT_EQ(reply[1], 0xF9);
    EXPECT_EQ(reply[2], 0x02);
    EXPECT_FALSE(model.SetReport(Command('E', 'E', 'E', 'E', 'E', 9))) << "no loader running";
    EXPECT_FALSE(model.TakeLeaveRequest());

    // 'u' records a request to leave, and TakeLeaveRequest hands it out once; the mode switch
    // itself is EnterIsp.
    ASSERT_TRUE(model.SetReport(Command('u', 0, 0, 0, 0, 9)));
    EXPECT_TRUE(model.TakeLeaveRequest());
    EXPECT_FALSE(model.TakeLeaveRequest()) << "one request, taken once";

    model.EnterIsp();
    EXPECT_EQ(model.GetMode(), LoaderModel::Mode::Isp);
    EXPECT_FALSE(model.SetReport(Command('I', 0, 0, 0, 0, 6))) << "the loader does not know 'I'";
}

TEST(LoaderModelTest, RefusesWhatItCannotTake) {
    struct Case {
        const char* what;
        std::vector<uint8_t> report;
    };
    // A valid erase cut to five bytes, one short of a command report.
    std::vector<uint8_t> shortCommand = Command('E', 'E', 'E', 'E', 'E');
    shortCommand.resize(5);
    const Case cases[] = {
        {"command report shorter than 6 bytes", shortCommand},
        {"data report shorter than 514 bytes", DataWrite(0, 513)},
        {"unknown report id", {7, 'E', 'E', 'E', 'E', 'E'}},
        {"unknown letter", Command('Q')},
        {"data report with a letter other than 'w'",
         [] {
             auto report = DataWrite(0);
             report[1] = 'x';
             return report;
         }()},
        {"write past the end of memory", Command('W', 0xFF, 0xFF, 0x02, 0x00)},
        {"read past the end of memory", Command('R', 0x00, 0xFF, 0x01, 0x01)},
        {"'w' with no write open", Command('w', 1, 2, 3, 4)},
    };
    for (const Case& c : cases) {
        LoaderModel model;
        EXPECT_FALSE(model.SetReport(c.report)) << c.what;
        // Each refusal must leave memory exactly as a fresh model's.
        EXPECT_EQ(model.Memory(), LoaderModel().Memory()) << c.what;
    }

    LoaderModel model;
    ASSERT_TRUE(model.SetReport(Command('R', 0x80, 0xFF, 0x08, 0x00)));
    bool ok = true;
    // After the information-block 'R', a 7-byte buffer is longer than the 6-byte answer and is
    // refused. A 4-byte buffer gets the id, 'r' and the first two data bytes.
    Get(model, 5, 7, &ok);
    EXPECT_FALSE(ok) << "a buffer longer than the answer gets a short reply";
    std::vector<uint8_t> small = {5, 0, 0, 0};
    EXPECT_TRUE(model.GetReport(small)) << "a shorter buffer gets the answer cut to its size";
    EXPECT_EQ(small[2], model.InfoBlock()[0]);
}

TEST(LoaderModelTest, ChecksumIsCrc32OfTheImageArea) {
    constexpr std::string_view check = "123456789";
    const std::vector<uint8_t> bytes(check.begin(), check.end());
    // 0xCBF43926 is the standard CRC-32 check value of the nine ASCII digits.
    EXPECT_EQ(LoaderModel::Crc32(bytes), 0xCBF43926u);

    LoaderModel model;
    model.Poke(0, bytes);
    // ImageChecksum takes the CRC over memory from address 0 for the length given.
    EXPECT_EQ(model.ImageChecksum(bytes.size()), 0xCBF43926u);
}

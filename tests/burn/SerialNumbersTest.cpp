#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "burn/SerialNumbers.h"
#include "burn/SlotState.h"

namespace {

std::vector<int32_t> Serials() {
    return std::vector<int32_t>(slotSerial, slotSerial + SlotCount);
}

std::vector<int32_t> Consecutive(int32_t first, int from = 0) {
    std::vector<int32_t> v;
    for (int i = from; i < SlotCount; ++i) v.push_back(first + (i - from));
    return v;
}

TEST(SerialNumbers, InitGivesEachSlotBasePlusItsIndex) {
    std::lock_guard lock(burnLock);
    InitSlotSerials(100);
    EXPECT_EQ(Serials(), Consecutive(100));
    InitSlotSerials(1);
    EXPECT_EQ(Serials(), Consecutive(1));
}

struct AdvanceCase {
    const char* name;
    int32_t base;  // slots start at base + i
    int slot;
    int32_t held;  // what the slot holds before its job
    int32_t deviceCount;
    int32_t slotGets;
    bool laterRenumbered;  // later slots become slotGets + 1, + 2, ...
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const AdvanceCase& c, std::ostream* os) {
    *os << c.name;
}

class AdvanceTest : public ::testing::TestWithParam<AdvanceCase> {};

TEST_P(AdvanceTest, MovesTheSlotAndRenumbersAfterAReservedValue) {
    const AdvanceCase& c = GetParam();
    std::lock_guard lock(burnLock);
    InitSlotSerials(c.base);
    slotSerial[c.slot] = c.held;
    const std::vector<int32_t> before = Serials();

    AdvanceSlotSerial(c.slot, c.deviceCount);

    for (int i = 0; i < c.slot; ++i) EXPECT_EQ(slotSerial[i], before[i]) << "slot " << i;
    EXPECT_EQ(slotSerial[c.slot], c.slotGets);
    for (int i = c.slot + 1; i < SlotCount; ++i) {
        EXPECT_EQ(slotSerial[i], c.laterRenumbered ? c.slotGets + (i - c.slot) : before[i])
            << "slot " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdvanceTest,
    ::testing::Values(AdvanceCase{"ordinary", 1, 0, 1, 3, 4, false},
                      AdvanceCase{"ordinary_slot2", 1, 2, 3, 3, 6, false},
                      AdvanceCase{"lands_on_1234", 1, 5, 0x1233, 1, 0x1235, true},
                      AdvanceCase{"lands_on_AA55", 1, 7, 0xAA54, 1, 0xAA56, true},
                      AdvanceCase{"lands_on_FFFF_from_slot0", 1, 0, 0xFFFE, 1, 1, true},
                      AdvanceCase{"lands_on_0", 1, 3, -2, 2, 1, true},
                      AdvanceCase{"count0_holding_0", 1, 4, 0, 0, 1, true},
                      AdvanceCase{"count0_ordinary_stays", 1, 4, 5, 0, 5, false},
                      AdvanceCase{"sixteen_bits_decide_1FFFF_is_FFFF", 1, 0, 0x1FFFE, 1, 1, true},
                      AdvanceCase{"sixteen_bits_decide_10000_is_0", 1, 2, 0xFFFE, 2, 1, true},
                      AdvanceCase{"16_devices_step", 1, 15, 16, 16, 32, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialNumbers, ReservedValuesAreTheFourInTheSixteenBitsThatReachTheMouse) {
    for (int32_t v : {0x0000, 0x1234, 0xAA55, 0xFFFF, 0x10000, 0x11234, 0x1FFFF, -1}) {
        EXPECT_TRUE(IsReservedSerial(v)) << std::hex << v;
    }
    for (int32_t v : {1, 0x1235, 0xAA56, 0xFFFE, 0x10001})
        EXPECT_FALSE(IsReservedSerial(v)) << std::hex << v;
}

TEST(SerialNumbers, StartUpRenumbersAReservedSlotAndTheSlotsAfterIt) {
    std::lock_guard lock(burnLock);
    InitSlotSerials(65534);  // slot 1 would be 0xFFFF, slot 2 0x10000
    EXPECT_EQ(slotSerial[0], 0xFFFE);
    EXPECT_EQ(std::vector<int32_t>(slotSerial + 1, slotSerial + SlotCount), Consecutive(1, 1));
    InitSlotSerials(0x1230);  // slot 4 would be 0x1234
    EXPECT_EQ(slotSerial[3], 0x1233);
    EXPECT_EQ(std::vector<int32_t>(slotSerial + 4, slotSerial + SlotCount), Consecutive(0x1235, 4));
}

TEST(SerialNumbers, AutoIncreaseOffTakesTheSlotsNumberAsItStandsAndMarksNothing) {
    std::lock_guard lock(burnLock);
    InitSlotSerials(7);
    EXPECT_EQ(TakeSlotSerial(0, false), 7);
    EXPECT_EQ(TakeSlotSerial(0, false), 7);
    EXPECT_FALSE(AnySerialTaken());
    EXPECT_EQ(NextSerialBase(), 7);
}

struct Taken {
    int slot;
    int32_t serial;       // the number the job must take
    int32_t deviceCount;  // the advance after that job
};

struct NextBaseCase {
    const char* name;
    int32_t base;
    std::vector<Taken> jobs;
    int32_t stored;
};

void PrintTo(const NextBaseCase& c, std::ostream* os) {
    *os << c.name;
}

class NextBaseTest : public ::testing::TestWithParam<NextBaseCase> {};

TEST_P(NextBaseTest, NoSlotOfTheNextStartMeetsANumberAlreadyTaken) {
    const NextBaseCase& c = GetParam();
    std::lock_guard lock(burnLock);
    InitSlotSerials(c.base);
    for (const Taken& job : c.jobs) {
        EXPECT_EQ(TakeSlotSerial(job.slot, true), job.serial) << "slot " << job.slot;
        AdvanceSlotSerial(job.slot, job.deviceCount);
    }
    EXPECT_EQ(NextSerialBase(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextBaseTest,
    ::testing::Values(
        NextBaseCase{"no_job_keeps_the_base", 100, {}, 100},
        NextBaseCase{"an_even_batch_is_slot0s_number", 1, {{0, 1, 3}, {1, 2, 3}, {2, 3, 3}}, 4},
        NextBaseCase{
            "a_slot_burning_more_often_than_slot0", 1, {{0, 1, 2}, {1, 2, 2}, {1, 4, 2}}, 5},
        NextBaseCase{"slot0_never_used", 1, {{1, 2, 1}, {1, 3, 1}}, 4},
        NextBaseCase{"raised_onto_a_reserved_value", 0x1230, {{3, 0x1233, 1}}, 0x1235},
        // A fourth mouse arrives after three took 1-3: slot 3 takes its 4, which slot 0 now
        // holds too; the next start must begin above it.
        NextBaseCase{"a_fourth_mouse_takes_slot0s_number",
                     1,
                     {{0, 1, 3}, {1, 2, 3}, {2, 3, 3}, {3, 4, 4}},
                     5},
        NextBaseCase{"slot0_then_takes_the_next_fresh_number",
                     1,
                     {{0, 1, 3}, {1, 2, 3}, {2, 3, 3}, {3, 4, 4}, {0, 5, 4}},
                     9},
        // The wrap: numbers of the cycle before never raise the new cycle's base.
        NextBaseCase{"wrap_then_one_mouse", 0xFFFD, {{0, 0xFFFD, 2}, {1, 0xFFFE, 2}, {0, 1, 1}}, 2},
        // Slot 1 was renumbered to 1 at start-up, below where this start began: 1 may be on
        // a mouse of this cycle, so it takes 0xFFFE, and slot 0 then opens the next cycle.
        NextBaseCase{"below_the_start_is_not_fresh", 0xFFFE, {{1, 0xFFFE, 2}, {0, 1, 2}}, 3},
        NextBaseCase{"a_reburned_slot_never_repeats", 5, {{0, 5, 0}, {0, 6, 0}, {0, 7, 0}}, 8},
        // Slot 0 is advanced onto slot 1's taken 0x1233: the next fresh number above skips
        // the reserved 0x1234.
        NextBaseCase{"the_next_fresh_number_skips_a_reserved_value",
                     0x1232,
                     {{0, 0x1232, 1}, {1, 0x1233, 1}, {0, 0x1235, 1}},
                     0x1236}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever a slot holds, a reserved value never reaches a mouse: the slot takes the next
// fresh number instead.
TEST(SerialNumbers, ASlotHoldingAReservedValueTakesAFreshNumber) {
    for (const int32_t reserved : {0x0000, 0x1234, 0xAA55, 0xFFFF, 0x11234}) {
        std::lock_guard lock(burnLock);
        InitSlotSerials(0x1230);
        slotSerial[2] = reserved;
        const int32_t taken = TakeSlotSerial(2, true);
        EXPECT_FALSE(IsReservedSerial(taken)) << std::hex << reserved << " gave " << taken;
        EXPECT_EQ(taken, 0x1230) << std::hex << reserved;
    }
}

TEST(SerialNumbers, ReportsWhenSlot0Changed) {
    std::lock_guard lock(burnLock);
    InitSlotSerials(1);
    EXPECT_TRUE(AdvanceSlotSerial(0, 1));
    EXPECT_FALSE(AdvanceSlotSerial(3, 1));
    EXPECT_FALSE(AdvanceSlotSerial(0, 0));
}

}  // namespace

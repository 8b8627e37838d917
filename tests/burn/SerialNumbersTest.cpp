#include <gtest/gtest.h>

#include <ostream>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "burn/SerialNumbers.h"
#include "burn/SlotState.h"

namespace {

std::vector<int32_t> Serials() { return std::vector<int32_t>(slotSerial, slotSerial + SlotCount); }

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
    int32_t base;        // slots start at base + i
    int slot;
    int32_t held;        // what the slot holds before its job
    int32_t deviceCount;
    int32_t slotGets;
    bool laterRenumbered;  // later slots become slotGets + 1, + 2, ...
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const AdvanceCase& c, std::ostream* os) { *os << c.name; }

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
        EXPECT_EQ(slotSerial[i], c.laterRenumbered ? c.slotGets + (i - c.slot) : before[i]) << "slot " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdvanceTest,
    ::testing::Values(
        AdvanceCase{"ordinary", 1, 0, 1, 3, 4, false},
        AdvanceCase{"ordinary_slot2", 1, 2, 3, 3, 6, false},
        AdvanceCase{"lands_on_1234", 1, 5, 0x1233, 1, 0x1235, true},
        AdvanceCase{"lands_on_AA55", 1, 7, 0xAA54, 1, 0xAA56, true},
        AdvanceCase{"lands_on_FFFF_from_slot0", 1, 0, 0xFFFE, 1, 1, true},
        AdvanceCase{"lands_on_0", 1, 3, -2, 2, 1, true},
        AdvanceCase{"count0_holding_0", 1, 4, 0, 0, 1, true},
        AdvanceCase{"count0_ordinary_stays", 1, 4, 5, 0, 5, false},
        AdvanceCase{"whole_32_bits_1FFFF_not_reserved", 1, 0, 0x1FFFE, 1, 0x1FFFF, false},
        AdvanceCase{"16_devices_step", 1, 15, 16, 16, 32, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialNumbers, ReservedValuesAreExactlyTheFour) {
    for (int32_t v : {0x0000, 0x1234, 0xAA55, 0xFFFF}) EXPECT_TRUE(IsReservedSerial(v)) << v;
    for (int32_t v : {1, 0x1235, 0x1FFFF, 0x10000, 0x11234, -1}) EXPECT_FALSE(IsReservedSerial(v)) << v;
}

struct Taken {
    int slot;
    int32_t serial;
    int32_t deviceCount;  // the advance after that job
};

struct NextBaseCase {
    const char* name;
    int32_t base;
    std::vector<Taken> jobs;
    int32_t stored;
};

void PrintTo(const NextBaseCase& c, std::ostream* os) { *os << c.name; }

class NextBaseTest : public ::testing::TestWithParam<NextBaseCase> {};

TEST_P(NextBaseTest, NoSlotOfTheNextStartMeetsANumberAlreadyTaken) {
    const NextBaseCase& c = GetParam();
    std::lock_guard lock(burnLock);
    InitSlotSerials(c.base);
    for (const Taken& job : c.jobs) {
        ASSERT_EQ(slotSerial[job.slot], job.serial) << "case set-up";
        NoteTakenSerial(job.slot, job.serial);
        AdvanceSlotSerial(job.slot, job.deviceCount);
    }
    EXPECT_EQ(NextSerialBase(), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextBaseTest,
    ::testing::Values(
        NextBaseCase{"no_job_keeps_the_base", 100, {}, 100},
        NextBaseCase{"an_even_batch_is_slot0s_number", 1,
                     {{0, 1, 3}, {1, 2, 3}, {2, 3, 3}}, 4},
        NextBaseCase{"a_slot_burning_more_often_than_slot0", 1,
                     {{0, 1, 2}, {1, 2, 2}, {1, 4, 2}}, 5},
        NextBaseCase{"slot0_never_used", 1, {{1, 2, 1}, {1, 3, 1}}, 4},
        NextBaseCase{"raised_onto_a_reserved_value", 0x1230, {{3, 0x1233, 1}}, 0x1235}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialNumbers, ReportsWhenSlot0Changed) {
    std::lock_guard lock(burnLock);
    InitSlotSerials(1);
    EXPECT_TRUE(AdvanceSlotSerial(0, 1));
    EXPECT_FALSE(AdvanceSlotSerial(3, 1));
    EXPECT_FALSE(AdvanceSlotSerial(0, 0));
}

}  // namespace

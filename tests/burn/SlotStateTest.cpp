/*
 * These tests check the shared slot tables while holding burnLock. After InitSlotState no slot is
 * present and every slot is Unavailable. Bind, run, stop, finish and remove move a slot's run
 * state. CopyPath either copies a whole path or leaves an empty entry.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "burn/SlotState.h"

namespace {

TEST(SlotState, StartsWithNothingPresentAndEverySlotUnavailable) {
    InitSlotState();
    std::lock_guard lock(burnLock);
    for (int i = 0; i < SlotCount; ++i) {
        EXPECT_EQ(slotRunState[i].load(), Unavailable);
        EXPECT_EQ(slotPresent[i], 0);
        EXPECT_EQ(slotRecords[i].slotIndex, -1);
    }
    EXPECT_EQ(successCount, 0);
    EXPECT_EQ(failCount, 0);
}

// A stop during a run leaves the slot Ready once the run finishes. A run that finishes without a
// stop leaves the slot Unavailable. A run whose device was pulled also ends Unavailable.
TEST(SlotState, TransitionsFollowTheRunStateTable) {
    InitSlotState();
    std::lock_guard lock(burnLock);
    BindSlotDevice(2);
    EXPECT_EQ(slotRunState[2].load(), Ready);
    EXPECT_EQ(slotPresent[2], 1);

    MarkSlotRunning(2);
    RequestSlotStop(2);  // a stop request turns a running slot back to Ready
    EXPECT_EQ(slotRunState[2].load(), Ready);
    FinishSlotRun(2);    // ...and the end of that run leaves it Ready
    EXPECT_EQ(slotRunState[2].load(), Ready);

    MarkSlotRunning(2);
    FinishSlotRun(2);
    EXPECT_EQ(slotRunState[2].load(), Unavailable);
    RequestSlotStop(2);  // nothing to stop
    EXPECT_EQ(slotRunState[2].load(), Unavailable);

    BindSlotDevice(3);
    MarkSlotRunning(3);
    RemoveSlotDevice(3);  // pulled out mid-run
    EXPECT_EQ(slotPresent[3], 0);
    FinishSlotRun(3);
    EXPECT_EQ(slotRunState[3].load(), Unavailable);
}

// PathChars counts the terminator: 259 units fit, while 260 units fail and empty the entry rather
// than cutting the path.
TEST(SlotState, APathThatDoesNotFitIsNeverTruncated) {
    char16_t entry[PathChars];
    EXPECT_TRUE(CopyPath(entry, std::u16string(259, u'a')));
    EXPECT_EQ(PathView(entry).size(), 259u);
    EXPECT_FALSE(CopyPath(entry, std::u16string(260, u'b')));
    EXPECT_TRUE(PathView(entry).empty());
}

}  // namespace

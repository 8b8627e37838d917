/*
 * Checks that SensorByte returns the index plus one, kept to eight bits: 254 gives 255, 255 gives
 * 0, -1 gives 0, and INT32_MIN gives 1.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "burn/SlotWorker.h"

namespace {

TEST(SlotWorkerTest, SensorByteIsTheIndexPlusOneInEightBits) {
    struct Case {
        int32_t sensorDirect;
        int32_t expected;
    };
    const Case cases[] = {
        {0, 1}, {3, 4}, {254, 255}, {255, 0}, {-1, 0}, {INT32_MAX, 0}, {INT32_MIN, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(SensorByte(c.sensorDirect), c.expected) << c.sensorDirect;
}

}  // namespace

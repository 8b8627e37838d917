/*
 * Drives ArrivalSettler through table-driven scenarios, where each step is an arrival, a removal
 * or a clock tick. After every step the test takes the released events and compares them, and
 * compares the next deadline, against the step's expectations. Times are millisecond offsets from
 * a fixed start, and the settle time is 300 ms. So a device that arrives at 0 ms is held until 300
 * ms, unless all of its expected interfaces arrive first.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "device/hidraw/ArrivalSettler.h"
#include "platform/dialog/WindowMessages.h"

namespace {

using device::hidraw::ArrivalSettler;
// Short aliases for the arrival and removal-complete codes keep each expected event list on one
// line of the table.
constexpr uint32_t A = dialog::DBT_DEVICEARRIVAL;
constexpr uint32_t R = dialog::DBT_DEVICEREMOVECOMPLETE;

struct Step {
    // The kind picks which settler call the step makes; a Remove uses only node, a Time uses only
    // atMs, and the unused fields are left empty or zero.
    enum Kind { Arrive, Remove, Time } kind;
    std::string node;
    std::string key;
    // The interface count the device's key must reach before its arrivals go out together; the
    // scenarios with 0 wait out the settle time.
    int expectedInterfaces;
    int atMs;                      // arrival time or the clock for Time
    std::vector<uint32_t> events;  // what comes out after this step
    int deadlineMs;                // next deadline after this step; -1 = nothing held
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

class ArrivalSettlerScenario : public testing::TestWithParam<Scenario> {};

TEST_P(ArrivalSettlerScenario, ReleasesArrivalsOnceTheDeviceIsWhole) {
    // at(ms) turns a step's offset into a time point, so a deadline of 300 means start plus 300
    // ms.
    const auto start = ArrivalSettler::Clock::time_point{} + std::chrono::hours(1);
    const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    // The 300 ms here is why every deadline in the table is an arrival time plus 300.
    ArrivalSettler settler(std::chrono::milliseconds(300));
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        switch (step.kind) {
            case Step::Arrive:
                settler.OnArrival(step.node, step.key, step.expectedInterfaces, at(step.atMs));
                break;
            case Step::Remove:
                settler.OnRemoval(step.node);
                break;
            case Step::Time:
                settler.OnTime(at(step.atMs));
                break;
        }
        // TakeEvents is called after every step, so each step's list holds only what that step
        // released.
        EXPECT_EQ(settler.TakeEvents(), step.events);
        const auto deadline = settler.NextDeadline();
        if (step.deadlineMs < 0) {
            EXPECT_FALSE(deadline.has_value());
        } else {
            ASSERT_TRUE(deadline.has_value());
            EXPECT_EQ(*deadline, at(step.deadlineMs));
        }
    }
}

// In InterleavedDevicesSettleIndependently, usb-1-2 completes at 150 ms and releases two arrivals,
// while usb-1-3 from 100 ms stays held until 100 + 300 = 400. The last lambda names each test
// after its scenario.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArrivalSettlerScenario,
    testing::Values(Scenario{"BootLoaderInterfacesGoOutTogether",
                             {{Step::Arrive, "hidraw3", "usb-1-2", 2, 0, {}, 300},
                              {Step::Arrive, "hidraw4", "usb-1-2", 2, 5, {A, A}, -1}}},
                    Scenario{"UnknownDeviceWaitsForTheSettleTime",
                             {{Step::Arrive, "hidraw5", "usb-1-3", 0, 0, {}, 300},
                              {Step::Time, "", "", 0, 299, {}, 300},
                              {Step::Time, "", "", 0, 300, {A}, -1}}},
                    Scenario{"BootLoaderWithoutItsSecondInterfaceAfterTheSettleTime",
                             {{Step::Arrive, "hidraw3", "usb-1-2", 2, 0, {}, 300},
                              {Step::Time, "", "", 0, 300, {A}, -1}}},
                    Scenario{"RemovalOfAHeldInterfaceDeliversItsArrivalFirst",
                             {{Step::Arrive, "hidraw3", "usb-1-2", 2, 0, {}, 300},
                              {Step::Remove, "hidraw3", "", 0, 0, {A, R}, -1}}},
                    Scenario{"RemovalOfAnInterfaceNotHeld",
                             {{Step::Remove, "hidraw9", "", 0, 0, {R}, -1}}},
                    Scenario{"InterleavedDevicesSettleIndependently",
                             {{Step::Arrive, "hidraw1", "usb-1-2", 2, 0, {}, 300},
                              {Step::Arrive, "hidraw2", "usb-1-3", 0, 100, {}, 300},
                              {Step::Arrive, "hidraw3", "usb-1-2", 2, 150, {A, A}, 400},
                              {Step::Time, "", "", 0, 399, {}, 400},
                              {Step::Time, "", "", 0, 400, {A}, -1}}},
                    Scenario{"ADeviceBackAfterItsBatchWentOutStartsANewBatch",
                             {{Step::Arrive, "hidraw3", "usb-1-2", 2, 0, {}, 300},
                              {Step::Arrive, "hidraw4", "usb-1-2", 2, 1, {A, A}, -1},
                              {Step::Remove, "hidraw3", "", 0, 0, {R}, -1},
                              {Step::Remove, "hidraw4", "", 0, 0, {R}, -1},
                              {Step::Arrive, "hidraw3", "usb-1-2", 2, 500, {}, 800}}}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace

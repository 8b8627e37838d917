// Holds back the arrival notices of a physical device's interfaces until the device is whole,
// so that whoever handles the first notice already sees every interface of the mouse: the
// boot loader's data and command interfaces appear a few milliseconds apart, and a scan made
// between them would find a data interface without its command interface.
//
// Fed with what the hot-plug source reports and the current time; the time is a parameter so
// tests drive it. Not thread-safe: one owner feeds it and takes its events.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace device::hidraw {

class ArrivalSettler {
public:
    using Clock = std::chrono::steady_clock;

    explicit ArrivalSettler(std::chrono::milliseconds settleTime = std::chrono::milliseconds(300));

    // An interface (node) of the physical device `key` arrived. expectedInterfaces is how many
    // interfaces the device brings when that is known (0 = unknown): once that many have
    // arrived the batch goes out at once, otherwise when the settle time after the batch's
    // first arrival has passed.
    void OnArrival(const std::string& node, const std::string& key, int expectedInterfaces,
                   Clock::time_point now);
    // A node went away. Arrivals still held for its device go out first, so every arrival is
    // delivered, and delivered before the removal of the same interface.
    void OnRemoval(const std::string& node);
    // Releases the batches whose settle time has passed.
    void OnTime(Clock::time_point now);

    // When OnTime next has something to release; nullopt while nothing is held.
    std::optional<Clock::time_point> NextDeadline() const;
    // The notices released so far, DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE, in order.
    std::vector<uint32_t> TakeEvents();

private:
    struct Batch {
        std::string key;
        Clock::time_point deadline;
        std::vector<std::string> nodes;
    };

    void Release(size_t batchIndex);

    std::chrono::milliseconds m_settleTime;
    std::vector<Batch> m_batches;  // in order of their first arrival
    std::vector<uint32_t> m_events;
};

}  // namespace device::hidraw

/*
 * SleepMs clamps negative requests to zero and waits through whichever sleeper is installed, or in
 * real time when none is; InstallSleeper swaps the process-wide pointer atomically and returns the
 * previous one.
 */
#include "platform/sync/Sleep.h"

#include <atomic>
#include <thread>

namespace threads {
namespace {
std::atomic<ISleeper*> installed{nullptr};
}

void SleepMs(int milliseconds) {
    if (milliseconds < 0) milliseconds = 0;
    if (ISleeper* sleeper = installed.load(std::memory_order_acquire)) {
        sleeper->SleepFor(std::chrono::milliseconds(milliseconds));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

ISleeper* InstallSleeper(ISleeper* sleeper) {
    return installed.exchange(sleeper, std::memory_order_acq_rel);
}

}  // namespace threads

// The one seam every wait of the burn sequence goes through. The product sleeps for real;
// tests install a fake that records the request and returns at once, so a run with its
// 2-second erase wait takes microseconds and the waits asked for can be asserted.
#pragma once

#include <chrono>

namespace threads {

class ISleeper {
public:
    virtual ~ISleeper() = default;
    virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

// Waits through the installed sleeper (real time when none is installed).
void SleepMs(int milliseconds);

// Installs a sleeper for the whole process and returns the previous one (nullptr = real).
// Install before any worker runs; the pointer must outlive every SleepMs call.
ISleeper* InstallSleeper(ISleeper* sleeper);

}  // namespace threads

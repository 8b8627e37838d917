// Virtual time for the burn sequence: every wait is recorded and returns at once.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "platform/sync/Sleep.h"

class FakeSleeper : public threads::ISleeper {
public:
    FakeSleeper() { m_previous = threads::InstallSleeper(this); }
    ~FakeSleeper() override { threads::InstallSleeper(m_previous); }
    FakeSleeper(const FakeSleeper&) = delete;
    FakeSleeper& operator=(const FakeSleeper&) = delete;

    void SleepFor(std::chrono::milliseconds duration) override;

    std::vector<int> Requests() const;   // every wait asked for, in milliseconds, in order
    long long TotalMs() const;
    void Clear();

private:
    threads::ISleeper* m_previous = nullptr;
    mutable std::mutex m_lock;
    std::vector<int> m_requests;
};

#include "support/FakeSleeper.h"

#include <numeric>
#include <thread>

void FakeSleeper::SleepFor(std::chrono::milliseconds duration) {
    {
        std::lock_guard lock(m_lock);
        m_requests.push_back(static_cast<int>(duration.count()));
    }
    // Let other threads move, as a real wait would, without spending real time.
    std::this_thread::yield();
}

std::vector<int> FakeSleeper::Requests() const {
    std::lock_guard lock(m_lock);
    return m_requests;
}

long long FakeSleeper::TotalMs() const {
    std::lock_guard lock(m_lock);
    return std::accumulate(m_requests.begin(), m_requests.end(), 0LL);
}

void FakeSleeper::Clear() {
    std::lock_guard lock(m_lock);
    m_requests.clear();
}

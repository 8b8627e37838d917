// A Windows-style auto-reset event: Set() wakes exactly one Wait() and then resets; a Set()
// with nobody waiting stays pending for the next Wait().
#pragma once

#include <condition_variable>
#include <mutex>

namespace threads {

class AutoResetEvent {
public:
    void Set() {
        {
            std::lock_guard lock(m_mutex);
            m_signalled = true;
        }
        m_cv.notify_one();
    }

    void Reset() {
        std::lock_guard lock(m_mutex);
        m_signalled = false;
    }

    void Wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_signalled; });
        m_signalled = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
};

}  // namespace threads

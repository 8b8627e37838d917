#include "platform/console/StderrCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace console {

namespace {

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

bool StderrCapture::Start() {
    if (Active()) return true;
    std::fflush(stderr);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return false;
    }
    // The reader is the UI thread, which also draws: a writer must never wait for it (a worker
    // holding a lock the UI thread wants would never get to write). Room for a flood, and a
    // write that finds no room fails instead of waiting.
    ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    if (::dup2(ends[1], STDERR_FILENO) < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        ::close(saved);
        return false;
    }
    ::close(ends[1]);
    m_read = ends[0];
    m_saved = saved;
    m_passOn = ::isatty(saved) == 0;
    return true;
}

void StderrCapture::Drain() {
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(m_read, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::string bytes(chunk, static_cast<size_t>(n));
        if (m_passOn) WriteAll(m_saved, bytes);
        m_partial += bytes;
        for (size_t end; (end = m_partial.find('\n')) != std::string::npos;) {
            std::string line = m_partial.substr(0, end);
            m_partial.erase(0, end + 1);
            if (!m_passOn) m_heldBack.push_back(line + "\n");
            m_lines.push_back(std::move(line));
        }
    }
}

std::vector<std::string> StderrCapture::TakeLines() {
    if (!Active()) return {};
    Drain();
    std::vector<std::string> lines;
    lines.swap(m_lines);
    return lines;
}

void StderrCapture::Stop() {
    if (!Active()) return;
    std::fflush(stderr);
    ::dup2(m_saved, STDERR_FILENO);  // closes the pipe's write end: what is in it can be read
    Drain();
    if (!m_passOn) {
        for (const std::string& line : m_heldBack) WriteAll(STDERR_FILENO, line);
        if (!m_partial.empty()) WriteAll(STDERR_FILENO, m_partial + "\n");
    } else if (!m_partial.empty()) {
        WriteAll(STDERR_FILENO, "\n");
    }
    ::close(m_read);
    ::close(m_saved);
    m_read = m_saved = -1;
    m_partial.clear();
    m_lines.clear();
    m_heldBack.clear();
}

}  // namespace console

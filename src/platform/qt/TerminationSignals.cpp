/*
 * Turns SIGINT, SIGTERM and SIGHUP into calls of a callback on the Qt event loop through a
 * self-pipe. The handler writes the signal number as one byte to the non-blocking write end, and a
 * socket notifier on the read end runs Drain. Only one instance installs handlers at a time,
 * because signalPipe is process-wide.
 */
#include "platform/qt/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace {

constexpr int Handled[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe; a signal handler may do no more than write a byte to it.
std::atomic<int> signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnTerminationSignal(int signal) {
    // write may change errno, so the interrupted code must see it unchanged.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int fd = signalPipe.load();
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    if (fd >= 0 && write(fd, &byte, 1) < 0) {
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal)) {
    // Another instance already holds the pipe, so this one installs nothing and its callback never
    // runs.
    if (signalPipe.load() >= 0) return;
    if (pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    signalPipe.store(m_pipe[1]);
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { Drain(); });

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // The previous dispositions are kept so that the destructor can restore them.
    for (size_t i = 0; i < std::size(Handled); ++i) sigaction(Handled[i], &action, &m_previous[i]);
}

TerminationSignals::~TerminationSignals() {
    if (!m_notifier) return;
    for (size_t i = 0; i < std::size(Handled); ++i) sigaction(Handled[i], &m_previous[i], nullptr);
    // Handlers are restored before the pipe is closed, so a late signal cannot write to a closed
    // descriptor.
    signalPipe.store(-1);
    delete m_notifier;
    close(m_pipe[0]);
    close(m_pipe[1]);
}

void TerminationSignals::Drain() {
    unsigned char bytes[16];
    ssize_t count;
    // The read end is non-blocking, so the loop stops once the pipe is empty; each byte read is
    // one signal.
    while ((count = read(m_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (m_onSignal) m_onSignal(bytes[i]);
        }
    }
}

// SIGINT, SIGTERM and SIGHUP as calls on the UI thread, for as long as this object lives:
// Ctrl-C in the window's terminal, a shutdown or a closed remote session then ends the window
// the way its own Exit does (slots stopped, workers joined, numbers saved) instead of killing
// the process in the middle of a write. One at a time; the previous handlers come back when
// it goes.
#pragma once

#include <signal.h>

#include <QObject>
#include <functional>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::function<void(int signal)> onSignal,
                                QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The handlers are in place (false if another instance holds them or no pipe was had).
    bool Active() const { return m_notifier != nullptr; }

private:
    void Drain();

    std::function<void(int)> m_onSignal;
    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    struct sigaction m_previous[3]{};
};

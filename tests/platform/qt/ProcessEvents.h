// Runs the Qt event loop of a test until a condition holds or the time is up.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

inline void ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

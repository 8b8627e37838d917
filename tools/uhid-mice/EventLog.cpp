/*
 * Prints one event line: the local wall-clock time with milliseconds, then the caller's
 * printf-style text and a newline, flushing stdout at once so the line is out before the call
 * returns.
 */
#include "EventLog.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace uhidmice {

void PrintEvent(const char* format, ...) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const int millis =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    std::printf("event: %02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec, millis);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace uhidmice

// The "event: HH:MM:SS.mmm ..." lines uhid-mice prints. The time is the wall clock in the
// same form as the tool's panel lines, so the two logs can be laid side by side.
#pragma once

namespace uhidmice {

// printf-style; the line is flushed at once.
[[gnu::format(printf, 1, 2)]] void PrintEvent(const char* format, ...);

}  // namespace uhidmice

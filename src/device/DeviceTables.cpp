#include "device/DeviceTables.h"

#include <algorithm>

// Departure: a path too long for the table is left out, never truncated: a truncated path
// opens another device or none.
bool CopyPath(char16_t (&to)[PathChars], std::u16string_view from) {
    if (from.size() >= PathChars) {
        to[0] = u'\0';
        return false;
    }
    std::copy(from.begin(), from.end(), to);
    to[from.size()] = u'\0';
    return true;
}

std::u16string_view PathView(const char16_t (&path)[PathChars]) {
    size_t length = 0;
    while (length < PathChars && path[length] != u'\0') ++length;
    return {path, length};
}

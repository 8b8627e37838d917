// Text as a terminal shows it: columns, not characters. A Chinese character takes two
// columns, so a tile's line or a summary cell is padded and cut by its display width.
#pragma once

#include <string>
#include <string_view>

namespace console {

// UTF-16 to the terminal library's wide characters; an unpaired surrogate becomes U+FFFD.
std::wstring ToWide(std::u16string_view text);

// Columns the character takes: 2 for wide (East Asian) characters, 0 for combining marks,
// 1 otherwise. Control characters count 1: Printable() replaces them.
int CharWidth(wchar_t c);
int DisplayWidth(std::wstring_view text);

// The text with every control character (which would move the cursor or start an escape
// sequence in the terminal) replaced by '?'.
std::wstring Printable(std::wstring_view text);

// Exactly `width` columns: the text centred, or cut at both ends when it is wider (a wide
// character split by a cut becomes a space), as a tile centres and clips its lines.
std::wstring FitCentered(std::wstring_view text, int width);
// Exactly `width` columns: the text left-aligned and padded, or cut at the right.
std::wstring FitLeft(std::wstring_view text, int width);

}  // namespace console

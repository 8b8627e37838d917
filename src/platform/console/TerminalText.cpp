/*
 * Converts UTF-16 text to wide characters and measures, cleans, centres and cuts it in terminal
 * columns, taking widths from the C library's UTF-8 tables whatever locale the program runs in.
 */
#include "platform/console/TerminalText.h"

#include <locale.h>
#include <wchar.h>

namespace console {

namespace {

// Widths come from the C library's tables for a UTF-8 locale of this thread only, whatever
// locale the program itself runs in (a line log under LANG=C still pads Chinese correctly).
locale_t Utf8Locale() {
    // Created once on first use; null when C.UTF-8 cannot be loaded, and then CharWidth counts
    // every non-ASCII character as one column.
    static const locale_t locale =
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::wstring ToWide(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out.push_back(
                static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.push_back(L'\xFFFD');
        } else {
            out.push_back(static_cast<wchar_t>(unit));
        }
    }
    return out;
}

int CharWidth(wchar_t c) {
    if (c >= 0x20 && c < 0x7F) return 1;
    int width = -1;
    if (const locale_t utf8 = Utf8Locale()) {
        // The UTF-8 locale is set for this thread only and the previous one restored afterwards.
        const locale_t previous = uselocale(utf8);
        width = wcwidth(c);
        uselocale(previous);
    }
    // wcwidth returns -1 for what it cannot print; such a character counts as one column.
    return width < 0 ? 1 : width;
}

int DisplayWidth(std::wstring_view text) {
    int width = 0;
    for (wchar_t c : text) width += CharWidth(c);
    return width;
}

std::wstring Printable(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = L'?';
    }
    return out;
}

std::wstring FitCentered(std::wstring_view text, int width) {
    const std::wstring printable = Printable(text);
    const int total = DisplayWidth(printable);
    if (total <= width) {
        // The odd spare column goes to the right: a 13-column text in width 18 gets 2 spaces left
        // and 3 right.
        const int left = (width - total) / 2;
        return std::wstring(left, L' ') + printable + std::wstring(width - total - left, L' ');
    }
    // Skip the columns cut off at the left; a wide character straddling the cut is blanked.
    const int skip = (total - width) / 2;
    std::wstring out;
    int column = 0;
    int used = 0;
    for (wchar_t c : printable) {
        const int w = CharWidth(c);
        const int start = column;
        column += w;
        if (column <= skip) continue;
        if (start < skip) {  // straddles the left cut
            const int visible = column - skip;
            out.append(visible, L' ');
            used += visible;
            continue;
        }
        // A wide character that would cross the right edge is replaced by blanks up to it.
        if (used + w > width) {
            out.append(width - used, L' ');
            used = width;
            break;
        }
        out.push_back(c);
        used += w;
    }
    out.append(width - used, L' ');
    return out;
}

std::wstring FitLeft(std::wstring_view text, int width) {
    std::wstring out;
    int used = 0;
    for (wchar_t c : Printable(text)) {
        const int w = CharWidth(c);
        // Stops at the first character that would not fit, even if narrower ones follow, then pads
        // to exactly width columns.
        if (used + w > width) break;
        out.push_back(c);
        used += w;
    }
    out.append(width - used, L' ');
    return out;
}

}  // namespace console

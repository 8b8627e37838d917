/*
 * Builds one printable summary line, "slot colour text", with the text cut at the last whole
 * character that fits within SummaryColumns terminal columns. Control characters become '?', and a
 * surrogate pair is kept or dropped as one two-column character.
 */
#include "SummaryRow.h"

#include "platform/console/TerminalText.h"
#include "platform/text/Text.h"

std::string SummaryLine(int slotNumber, std::string_view colour, std::u16string_view text) {
    std::string line = std::to_string(slotNumber) + " " + std::string(colour) + " ";
    int used = static_cast<int>(line.size());
    std::u16string kept;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // A pair stands for one character; anything below a space would move the cursor.
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
        if (c < 0x20 || c == 0x7F) c = u'?';
        const int width = pair ? 2 : console::CharWidth(static_cast<wchar_t>(c));
        // The prefix counts too: "3 #00ff00 " already uses 10 columns. The loop stops at the first
        // character that would overflow, so a wide character is never split.
        if (used + width > SummaryColumns) break;
        used += width;
        kept += c;
        if (pair) kept += text[++i];
    }
    return line + text::ToUtf8(kept);
}

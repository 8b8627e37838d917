#include <gtest/gtest.h>

#include "SummaryRow.h"
#include "platform/console/TerminalText.h"
#include "platform/text/Text.h"

namespace {

int Columns(const std::string& line) {
    return console::DisplayWidth(console::ToWide(text::FromUtf8(line)));
}

TEST(SummaryLine, EverySlotOnItsOwnLineWithinEightyColumns) {
    const struct {
        int slot;
        const char* colour;
        std::u16string text;
        std::string line;
    } cases[] = {
        {16, "green", u"SN:10H", "16 green SN:10H"},
        {1, "yellow", u"ISP Ver:0102", "1 yellow ISP Ver:0102"},
        {12, "green", u"烧写成功", "12 green 烧写成功"},
        {3, "red", u"a\x1b[2Jb\n", "3 red a?[2Jb?"},  // no escape reaches the terminal
        // Cut by display width: 79 columns, a Chinese character never split.
        {10, "yellow", std::u16string(100, u'x'), "10 yellow " + std::string(69, 'x')},
        {10, "yellow", std::u16string(40, u'中'), "10 yellow " + text::ToUtf8(std::u16string(34, u'中'))},
    };
    for (const auto& c : cases) {
        const std::string line = SummaryLine(c.slot, c.colour, c.text);
        EXPECT_EQ(line, c.line);
        EXPECT_LE(Columns(line), SummaryColumns) << line;
    }
}

}  // namespace

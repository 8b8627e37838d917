// Display widths and the fitting of tile lines: Chinese takes two columns a character.
#include <gtest/gtest.h>

#include "platform/console/PanelLayout.h"
#include "platform/console/TerminalText.h"

namespace {

using console::DisplayWidth;
using console::FitCentered;
using console::FitLeft;

TEST(TerminalText, WidthsCountColumns) {
    EXPECT_EQ(DisplayWidth(L"Successful"), 10);
    EXPECT_EQ(DisplayWidth(L"烧写成功"), 8);
    EXPECT_EQ(DisplayWidth(L"剩余次数：8"), 11);  // the full-width colon is wide too
    EXPECT_EQ(console::ToWide(u"\U0001F600"), std::wstring(1, static_cast<wchar_t>(0x1F600)));
    EXPECT_EQ(console::ToWide(std::u16string(1, u'\xD800')), L"\xFFFD");
}

TEST(TerminalText, FittedLinesTakeExactlyTheirColumns) {
    struct Case {
        const wchar_t* text;
        int width;
        const wchar_t* centred;
        const wchar_t* left;
    };
    const Case cases[] = {
        {L"Stop", 8, L"  Stop  ", L"Stop    "},
        {L"停止", 7, L" 停止  ", L"停止   "},
        {L"Send data--100.00%", 10, L" data--100", L"Send data-"},
        // A wide character cut in half becomes a blank, never half a glyph.
        {L"发送数据-", 6, L" 送数 ", L"发送数"},
        {L"a\x1b[2Jb", 6, L"a?[2Jb", L"a?[2Jb"},
        // DEL and the C1 controls move nothing on the screen either.
        {L"a\x7f\x9b" L"2Jb", 6, L"a??2Jb", L"a??2Jb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FitCentered(c.text, c.width), c.centred) << c.text;
        EXPECT_EQ(FitLeft(c.text, c.width), c.left) << c.text;
        EXPECT_EQ(DisplayWidth(FitCentered(c.text, c.width)), c.width) << c.text;
    }
}

TEST(PanelLayout, KeysMapToTheirControls) {
    console::PanelLayout layout;
    layout.tiles = {1000, 1001, 1002};
    layout.tileKeys = "abc";
    layout.buttons = {{1, {console::KeyEnter}, "Enter"}, {2, {'x', console::KeyEscape}, "x/Esc"}};
    layout.radios = {{1025, {'1'}, "1"}};
    EXPECT_EQ(layout.ActionForKey('b').kind, console::PanelAction::DoubleClick);
    EXPECT_EQ(layout.ActionForKey('B').id, 1001);
    EXPECT_EQ(layout.ActionForKey('\r').id, 1);
    EXPECT_EQ(layout.ActionForKey(27).id, 2);
    EXPECT_EQ(layout.ActionForKey('1').id, 1025);
    EXPECT_EQ(layout.ActionForKey('z').kind, console::PanelAction::None);
}

}  // namespace

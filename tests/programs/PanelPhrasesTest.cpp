#include <gtest/gtest.h>

#include "PanelPhrases.h"
#include "platform/text/Text.h"

namespace {

using console::PanelPhrase;

// The panel's own texts follow its language: no "退出 is disabled now".
TEST(PanelPhrases, EachLanguageHasItsOwnTexts) {
    EXPECT_EQ(text::FormatText(MainPanelPhrase(PanelPhrase::ButtonDisabled, 1), {u"退出"}),
              u"退出 现在不可用");
    EXPECT_EQ(text::FormatText(MainPanelPhrase(PanelPhrase::ButtonDisabled, 2), {u"退出"}),
              u"退出 現在不可用");
    EXPECT_EQ(text::FormatText(MainPanelPhrase(PanelPhrase::ButtonDisabled, 0), {u"Exit"}),
              u"Exit is disabled now");
    EXPECT_EQ(text::FormatText(MainPanelPhrase(PanelPhrase::TooSmall, 0), {77LL, 24LL}),
              u"Terminal too small: the panel needs 77 x 24,");
    for (PanelPhrase phrase : {PanelPhrase::ButtonDisabled, PanelPhrase::Interrupted,
                               PanelPhrase::TooSmall, PanelPhrase::TerminalSize, PanelPhrase::Help}) {
        const std::u16string english = MainPanelPhrase(phrase, 0);
        EXPECT_FALSE(english.empty());
        for (int language : {1, 2}) {
            const std::u16string translated = MainPanelPhrase(phrase, language);
            EXPECT_NE(translated, english) << static_cast<int>(phrase) << " in " << language;
            // Only keys, numbers and placeholders stay in Latin letters.
            for (const std::u16string_view word : {u"disabled", u"Terminal", u"Interrupted", u"close"})
                EXPECT_EQ(translated.find(word), std::u16string::npos);
        }
    }
    EXPECT_EQ(MainPanelPhrase(PanelPhrase::Help, 7), MainPanelPhrase(PanelPhrase::Help, 0));
}

}  // namespace

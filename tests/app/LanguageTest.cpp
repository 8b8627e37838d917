/*
 * Checks how the start-up language is chosen. LangIdFromLocale turns a POSIX locale name into a
 * language id, and LanguageFromLangId maps that id onto the message table's languages.
 * GetSystemDefaultLangID finds the locale from LC_ALL, LC_MESSAGES and LANG. The table tests call
 * the two mapping functions directly. LocaleEnvironmentTest sets the real environment variables
 * for each case and puts the caller's values back in TearDown.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/Language.h"
#include "res/MessageTable.h"

namespace {

TEST(LanguageTest, StartUpLanguageFromTheLanguageId) {
    struct Case {
        uint16_t langId;
        int32_t language;
    };
    // In these cases only 0x0804 gives Simplified, every id whose low byte is 0x04 gives
    // Traditional, and the rest, the zero and all-ones ids among them, fall back to English.
    const Case cases[] = {
        {0x0804, LanguageSimplified},
        // Every other Chinese id, including the neutral one, reads Traditional.
        {0x0404, LanguageTraditional},
        {0x0C04, LanguageTraditional},
        {0x1004, LanguageTraditional},
        {0x1404, LanguageTraditional},
        {0x0004, LanguageTraditional},
        {0x7C04, LanguageTraditional},
        {0x8804, LanguageTraditional},
        {0x0409, LanguageEnglish},
        {0x0411, LanguageEnglish},
        {0x0407, LanguageEnglish},
        {0x0000, LanguageEnglish},
        {0xFFFF, LanguageEnglish},
        // The high byte alone says nothing: 0x08xx and 0x04xx outside Chinese are English.
        {0x0809, LanguageEnglish},
        {0x0408, LanguageEnglish},
        {0x0400, LanguageEnglish},
    };
    for (const Case& c : cases) {
        // std::hex makes a failure print the id in the same hexadecimal form the cases are written
        // in.
        EXPECT_EQ(LanguageFromLangId(c.langId), c.language) << std::hex << c.langId;
    }
}

TEST(LanguageTest, ChineseLocalesGiveTheirLanguageId) {
    struct Case {
        const char* locale;
        uint16_t langId;
    };
    // A codeset after '.' or a modifier after '@' leaves the id unchanged, so zh_HK.Big5 and
    // zh_HK.UTF-8 both give 0x0C04, and a bare zh gives 0x0004.
    const Case cases[] = {
        {"zh_CN.UTF-8", 0x0804},  {"zh_CN", 0x0804},       {"zh_CN.GB18030", 0x0804},
        {"zh_CN@pinyin", 0x0804}, {"zh_TW", 0x0404},       {"zh_TW.UTF-8", 0x0404},
        {"zh_HK.Big5", 0x0C04},   {"zh_HK.UTF-8", 0x0C04}, {"zh_SG", 0x1004},
        {"zh_SG.GBK", 0x1004},    {"zh_MO", 0x1404},       {"zh", 0x0004},
        {"zh.UTF-8", 0x0004},     {"zh@x", 0x0004},
    };
    for (const Case& c : cases) EXPECT_EQ(LangIdFromLocale(c.locale), c.langId) << c.locale;
}

TEST(LanguageTest, OtherLocalesAreNotChinese) {
    // "zha" is Zhuang, not Chinese; "ZH_CN" is no locale name.
    for (const char* locale :
         {"en_US.UTF-8", "en_GB", "C", "C.UTF-8", "POSIX", "ja_JP", "ja_JP.eucJP", "de_DE@euro",
          "ko_KR.UTF-8", "zha_CN", "z", "_CN", "", static_cast<const char*>(nullptr)}) {
        // Instead of pinning each id, the loop checks the two things that matter: the low byte is
        // not 0x04, and the language resolves to English. The empty string and a null pointer are
        // among the inputs and must pass both checks.
        const uint16_t langId = LangIdFromLocale(locale);
        EXPECT_NE(langId & 0xFF, 0x04) << (locale ? locale : "(null)");
        EXPECT_EQ(LanguageFromLangId(langId), LanguageEnglish) << (locale ? locale : "(null)");
    }
    // en_US.UTF-8 is the only locale here whose exact id is checked.
    EXPECT_EQ(LangIdFromLocale("en_US.UTF-8"), 0x0409);
}

// Sets the three locale variables for one case and puts the caller's values back afterwards.
class LocaleEnvironmentTest : public ::testing::Test {
protected:
    // The array's order is the lookup order the cases expect, LC_ALL, then LC_MESSAGES, then LANG.
    // SetUp, TearDown and Set all index it by the same 0 to 2.
    static constexpr const char* Variables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            // A variable that is unset leaves its m_saved entry empty, so TearDown unsets it again
            // rather than setting it to an empty string.
            const char* value = std::getenv(Variables[i]);
            if (value != nullptr) m_saved[i] = value;
        }
    }
    void TearDown() override { Set(m_saved); }

    // An empty optional unsets the variable, while an empty string sets it to "". The cases use
    // both, because each must count as unset.
    void Set(const std::optional<std::string> (&values)[3]) {
        for (int i = 0; i < 3; ++i) {
            if (values[i]) {
                setenv(Variables[i], values[i]->c_str(), 1);
            } else {
                unsetenv(Variables[i]);
            }
        }
    }

private:
    std::optional<std::string> m_saved[3];
};

TEST_F(LocaleEnvironmentTest, FirstSetAndNonEmptyVariableDecides) {
    using Value = std::optional<std::string>;
    const Value unset;
    struct Case {
        Value values[3];  // LC_ALL, LC_MESSAGES, LANG
        int32_t language;
    };
    // Every row sets all three variables, so no case inherits a value from the one before.
    // Example: with LC_ALL unset and LC_MESSAGES set to zh_TW.UTF-8, LANG's zh_CN is never reached
    // and the result is Traditional.
    const Case cases[] = {
        {{unset, unset, unset}, LanguageEnglish},
        {{unset, unset, "zh_CN.UTF-8"}, LanguageSimplified},
        {{unset, "zh_TW.UTF-8", "zh_CN.UTF-8"}, LanguageTraditional},
        {{"en_US.UTF-8", "zh_TW.UTF-8", "zh_CN.UTF-8"}, LanguageEnglish},
        {{"zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8"}, LanguageSimplified},
        // An empty variable counts as unset.
        {{"", "", "zh_HK.Big5"}, LanguageTraditional},
        {{"", "zh_CN", "en_US.UTF-8"}, LanguageSimplified},
        {{"", "", ""}, LanguageEnglish},
        {{unset, unset, "C"}, LanguageEnglish},
    };
    // row only labels a failure, because the cases have no names.
    int row = 0;
    for (const Case& c : cases) {
        Set(c.values);
        EXPECT_EQ(LanguageFromLangId(GetSystemDefaultLangID()), c.language) << "case " << row;
        ++row;
    }
}

}  // namespace

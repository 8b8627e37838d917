#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/text/Text.h"

namespace {

using namespace std::string_view_literals;
using text::FormatText;

struct FormatCase {
    std::u16string expected;
    std::u16string actual;
};

void ExpectAll(std::initializer_list<FormatCase> cases) {
    int row = 0;
    for (const FormatCase& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << "case " << row;
        ++row;
    }
}

TEST(FormatTextTest, ConversionsTheTextsUse) {
    ExpectAll({
        {u"Device3 Arrival", FormatText(u"Device%d Arrival", {3})},
        {u"设备16到达", FormatText(u"设备%d到达", {16})},
        {u"TimesLeft:255", FormatText(u"TimesLeft:%d", {255})},
        {u"TimesLeft:-7", FormatText(u"TimesLeft:%d", {-7})},
        // printf reads the extra zeros as flags: width 4, zero-padded.
        {u"0102", FormatText(u"%0004x", {0x102})},
        {u"00ab", FormatText(u"%04x", {0xAB})},
        {u"12345", FormatText(u"%04x", {0x12345})},  // a width never truncates
        {u"abcdef", FormatText(u"%x", {0xABCDEF})},
        {u"9", FormatText(u"%x", {9})},
        {u"ABCDEF", FormatText(u"%X", {0xABCDEF})},
        {u"SN:1235H", FormatText(u"SN:%xH", {0x1235})},
        // A negative int prints as its 32-bit pattern, as it did on the station.
        {u"SN:ffffffffH", FormatText(u"SN:%xH", {-1})},
        {u"4294967295", FormatText(u"%u", {-1})},
        {u"Read data--50.00%", FormatText(u"Read data--%.2f%%", {50.0})},
        {u"发送数据--0.00%", FormatText(u"发送数据--%.2f%%", {0.0})},
        {u"1.500000", FormatText(u"%f", {1.5})},  // six places unless told otherwise
        {u"ISP Path:/opt/isp.bin", FormatText(u"ISP Path:%s", {u"/opt/isp.bin"sv})},
        {u"%", FormatText(u"%%", {})},
        {u"3%d", FormatText(u"%d%%d", {3, 4})},
    });
}

TEST(FormatTextTest, MissingArgumentsAndUnknownConversions) {
    ExpectAll({
        // A conversion without an argument prints nothing and the rest still comes out.
        {u"Device Arrival", FormatText(u"Device%d Arrival", {})},
        {u"1-", FormatText(u"%d-%d", {1})},
        {u"Send data--%", FormatText(u"Send data--%.2f%%", {})},
        // An unknown conversion is copied and takes no argument.
        {u"%q5", FormatText(u"%q%d", {5})},
        {u"%ld", FormatText(u"%ld", {5})},
        // A format that ends inside a conversion keeps its tail.
        {u"100%", FormatText(u"100%", {})},
        {u"x%.2", FormatText(u"x%.2", {1.0})},
        {u"", FormatText(u"", {1})},
    });
}

// Hundredths of 100 * k / 23, rounded half up, by integer arithmetic alone.
std::u16string ExactPercent(int k) {
    const long hundredths = (20000L * k + 23) / 46;
    const long fraction = hundredths % 100;
    const std::string digits = std::to_string(hundredths / 100) + "." + (fraction < 10 ? "0" : "") +
                               std::to_string(fraction);
    return std::u16string(digits.begin(), digits.end());
}

TEST(FormatTextTest, ProgressSeriesOfTheTwentyThreeBlocks) {
    // The worker's progress: a float fraction of the 11,776-byte image, times 100 in float,
    // shown as a double with two decimals.
    for (int k = 1; k <= 23; ++k) {
        const float part = static_cast<float>(k * 512 / static_cast<double>(11776));
        const float percent = part * 100;
        EXPECT_EQ(FormatText(u"%.2f", {static_cast<double>(percent)}), ExactPercent(k))
            << "block " << k;
    }
    const auto percent = [](int k) {
        return static_cast<double>(static_cast<float>(k * 512 / 11776.0) * 100);
    };
    ExpectAll({
        {u"4.35", FormatText(u"%.2f", {percent(1)})},
        {u"8.70", FormatText(u"%.2f", {percent(2)})},
        {u"13.04", FormatText(u"%.2f", {percent(3)})},
        {u"95.65", FormatText(u"%.2f", {percent(22)})},
        {u"100.00", FormatText(u"%.2f", {percent(23)})},
    });
}

TEST(Utf8Test, ConvertsBothWays) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"config.ini", "config.ini"},
        {u"设备3到达", "\xE8\xAE\xBE\xE5\xA4\x87\x33\xE5\x88\xB0\xE8\xBE\xBE"},
        {u"剩餘次數:%d", "\xE5\x89\xA9\xE9\xA4\x98\xE6\xAC\xA1\xE6\x95\xB8:%d"},
        {u"成功台数：", "\xE6\x88\x90\xE5\x8A\x9F\xE5\x8F\xB0\xE6\x95\xB0\xEF\xBC\x9A"},
        {u"\u00E9", "\xC3\xA9"},
        // Two bytes up to U+07FF, three from U+0800.
        {u"\u0416\u07FF\u0800", "\xD0\x96\xDF\xBF\xE0\xA0\x80"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a surrogate pair
        {u"a\U00020000z", "a\xF0\xA0\x80\x80z"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(text::FromUtf8(c.utf8), c.utf16);
    }
}

TEST(Utf8Test, LoneSurrogateBecomesReplacementCharacter) {
    const std::u16string high{u'a', static_cast<char16_t>(0xD800), u'z'};
    const std::u16string low{static_cast<char16_t>(0xDC00), u'z'};
    const std::u16string reversed{static_cast<char16_t>(0xDC00), static_cast<char16_t>(0xD800)};
    EXPECT_EQ(text::ToUtf8(high), "a\xEF\xBF\xBDz");
    EXPECT_EQ(text::ToUtf8(low), "\xEF\xBF\xBDz");
    EXPECT_EQ(text::ToUtf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8Test, InvalidBytesBecomeReplacementCharactersAndKeepTheirNeighbours) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"a\xFFz", u"a\uFFFDz"},
        {"\x80", u"\uFFFD"},                                // stray continuation
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE8\xAE\xBE\xFE\xE5\xA4\x87", u"设\uFFFD备"},
    };
    for (const Case& c : cases) EXPECT_EQ(text::FromUtf8(c.utf8), c.utf16);

    // A sequence cut short must not swallow what follows it, nor read past the end of the
    // view: the last case's view stops before bytes that would complete the character.
    const std::string_view tail = "z\xE8\xAE\xBE";
    for (const std::string_view cut : {"\xE8\xAEz"sv, "\xF0\x9F\x98z"sv, tail.substr(0, 3)}) {
        const std::u16string decoded = text::FromUtf8(cut);
        EXPECT_NE(decoded.find(u'z'), std::u16string::npos);
        EXPECT_NE(decoded.find(u'\uFFFD'), std::u16string::npos);
        EXPECT_EQ(decoded.find_first_not_of(u"z\uFFFD"), std::u16string::npos);
    }
}

TEST(EqualsIgnoreCaseTest, FoldsAsciiLettersOnly) {
    struct Case {
        std::u16string_view a;
        std::u16string_view b;
        bool equal;
    };
    const Case cases[] = {
        {u"\\\\?\\hid#vid_0603&pid_1020&mi_01#7&1a2b", u"\\\\?\\HID#VID_0603&PID_1020&MI_01#7&1A2B",
         true},
        {u"config.INI", u"CONFIG.ini", true},
        {u"", u"", true},
        {u"设备", u"设备", true},
        {u"abc", u"abcd", false},
        {u"abc", u"abd", false},
        // Characters 0x20 apart that are not letters stay different.
        {u"[", u"{", false},
        {u"@", u"`", false},
        {u"^", u"~", false},
        // Only ASCII letters fold.
        {u"\u00C9", u"\u00E9", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::EqualsIgnoreCase(c.a, c.b), c.equal)
            << text::ToUtf8(c.a) << " vs " << text::ToUtf8(c.b);
        EXPECT_EQ(text::EqualsIgnoreCase(c.b, c.a), c.equal);
    }
}

}  // namespace

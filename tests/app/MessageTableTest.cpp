/*
 * Checks the message table for mistakes the compiler cannot catch. Every language of a row must
 * carry the same printf conversions, and the rows tested must match the MESSAGE_ROW entries in the
 * table's source. Chosen texts must keep their exact wording, and a language index outside the
 * columns must give empty text. Message and Title read one column by language index, while Message
 * without a language reads the global CurrentLanguage, which the fixture resets to English.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "res/MessageTable.h"
#include "platform/text/Text.h"

namespace {

using text::ToUtf8;

// Every test that sets the language puts English back, as a fresh start would find it.
class MessageTableTest : public ::testing::Test {
protected:
    void TearDown() override { CurrentLanguage = LanguageEnglish; }
};

// ROW pairs a row's address with its own name as a string, so a failing check can say which row it
// was.
#define ROW(name) {&name, #name}
struct NamedRow {
    const MessageRow* row;
    const char* name;
};
// Every row, by name only: the texts are the table's, these tests check what can be wrong
// with them.
const NamedRow AllRows[] = {
    ROW(MSG_CONFIG_INFO),      ROW(MSG_LANGUAGE_SETTING),  ROW(MSG_ENGLISH),
    ROW(MSG_SIMPLIFIED),       ROW(MSG_TRADITIONAL),       ROW(MSG_START_ALL),
    ROW(MSG_BURN_NUMBER),      ROW(MSG_SUCCESS_COUNT),     ROW(MSG_FAIL_COUNT),
    ROW(MSG_EXIT),             ROW(MSG_VERSION),           ROW(MSG_SETTINGS),
    ROW(MSG_REFRESH),          ROW(MSG_NO_DEVICE),         ROW(MSG_DEVICE_ARRIVAL),
    ROW(MSG_TIMES_LEFT),       ROW(MSG_FIRMWARE_PATH),     ROW(MSG_FIRMWARE),
    ROW(MSG_SELECT),           ROW(MSG_OK),                ROW(MSG_CANCEL),
    ROW(MSG_ISP_PATH),         ROW(MSG_INTERNAL_FIRMWARE), ROW(MSG_SUCCESSFUL),
    ROW(MSG_STOP),             ROW(MSG_OPEN_DEVICE),       ROW(MSG_OPEN_OK),
    ROW(MSG_ERASE_FAIL),       ROW(MSG_ERASING),           ROW(MSG_SEND_FAIL),
    ROW(MSG_READ_BACK_FAIL),   ROW(MSG_BURN_FAIL),         ROW(MSG_OPEN_DEVICE_FAIL),
    ROW(MSG_READ_DATA),        ROW(MSG_SEND_DATA),         ROW(MSG_LEFT_NUM_0),
    ROW(MSG_SERIAL_NOT_SAVED), ROW(MSG_SERIAL_UNUSABLE),     ROW(MSG_RECORD_UNAVAILABLE),
};
#undef ROW

// The conversions of a printf-style format, in order ("%d", "%.2f"); "%%" is text, not one.
std::vector<std::string> Conversions(std::u16string_view format) {
    std::vector<std::string> found;
    // Each '%' starts a conversion. Flag, width, precision and length characters from the set
    // below are copied, then the next character is taken as the conversion letter. Example: "Send
    // data--%.2f%%" gives {"%.2f"}, because the closing "%%" is skipped as text.
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != u'%') continue;
        if (i + 1 < format.size() && format[i + 1] == u'%') {
            // Stepping over both characters keeps the second '%' from being read as the start of
            // another conversion.
            ++i;
            continue;
        }
        std::string conversion = "%";
        size_t k = i + 1;
        while (k < format.size() && std::u16string_view(u"0123456789.-+ #lh").find(format[k]) !=
                                        std::u16string_view::npos) {
            conversion += static_cast<char>(format[k++]);
        }
        // A format that ends partway through a conversion yields the cut-off text, such as "%" or
        // "%.", which cannot match a complete conversion in another language.
        if (k < format.size()) conversion += static_cast<char>(format[k]);
        found.push_back(conversion);
        // i moves to the conversion letter, and the loop's ++i then steps past it.
        i = k;
    }
    return found;
}

// A row whose languages disagree on their conversions formats garbage, or reads an argument
// that is not there, in one language only.
TEST_F(MessageTableTest, EveryRowHasTheSameConversionsInEveryLanguage) {
    for (const NamedRow& named : AllRows) {
        SCOPED_TRACE(named.name);
        // English is the reference. Its conversions must be ones the callers pass, and every other
        // language must list the same ones in the same order, so the arguments line up in every
        // column.
        const std::vector<std::string> english = Conversions(Message(*named.row, LanguageEnglish));
        for (const std::string& conversion : english) {
            EXPECT_TRUE(conversion == "%d" || conversion == "%x" || conversion == "%.2f")
                << conversion << ": not a conversion the callers pass";
        }
        for (int32_t language = 0; language < LanguageCount; ++language) {
            // An empty column would show nothing in that language, so an empty text fails as well.
            EXPECT_FALSE(Message(*named.row, language).empty()) << "language " << language;
            EXPECT_EQ(Conversions(Message(*named.row, language)), english)
                << "language " << language;
        }
    }
}

// A row added to the table without a place in the list above would escape the check.
TEST_F(MessageTableTest, TheCheckSeesEveryRowOfTheTable) {
    std::ifstream source(std::string(MPTOOL_SOURCE_DIR) + "/res/MessageTable.cpp");
    // The ASSERT stops the test when the file cannot be opened, instead of going on to compare
    // against an empty set.
    ASSERT_TRUE(source) << "the table's source is needed to see its rows";
    const std::string text((std::istreambuf_iterator<char>(source)), {});
    std::set<std::string> defined;
    // Only lines that begin with MESSAGE_ROW( followed by a MSG_ name and a comma are counted.
    // std::regex::multiline lets ^ match at every line start, so an indented row would not be
    // seen.
    const std::regex row(R"(^MESSAGE_ROW\((MSG_[A-Z0-9_]+),)", std::regex::multiline);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator();
         ++it) {
        defined.insert((*it)[1]);
    }
    std::set<std::string> listed;
    for (const NamedRow& named : AllRows) listed.insert(named.name);
    // A pattern that matched nothing fails here with its own message, not only as a set mismatch.
    EXPECT_FALSE(defined.empty());
    // Comparing whole sets catches both a table row missing from AllRows and a listed name the
    // table no longer defines.
    EXPECT_EQ(listed, defined);
}

// The station's own texts keep their quirks; a tidy-up would change what operators and the
// record's readers know.
TEST_F(MessageTableTest, TheStationsQuirksStay) {
    struct Case {
        const MessageRow* row;
        int32_t language;
        const char* text;
        const char* why;
    };
    const Case cases[] = {
        {&MSG_TIMES_LEFT, LanguageTraditional, "剩餘次數:%d", "ASCII colon, not full-width"},
        {&MSG_TIMES_LEFT, LanguageSimplified, "剩余次数：%d", "full-width colon"},
        {&MSG_INTERNAL_FIRMWARE, LanguageTraditional, "內部固體", "固體, not 固件"},
        {&MSG_SIMPLIFIED, LanguageEnglish, "Simplify Chinese", "Simplify, not Simplified"},
        {&MSG_SELECT, LanguageEnglish, "select", "lower case"},
        {&MSG_OK, LanguageEnglish, "Ok", "not OK"},
        {&MSG_DEVICE_ARRIVAL, LanguageEnglish, "Device%d Arrival", "no space before the number"},
        {&MSG_OPEN_OK, LanguageEnglish, "Open is Ok", ""},
        {&MSG_LEFT_NUM_0, LanguageEnglish, "Left Num 0", ""},
        // The record stores the English failure texts: a reader filters on them.
        {&MSG_ERASE_FAIL, LanguageEnglish, "Erase fail", "stored in the record"},
        {&MSG_SEND_FAIL, LanguageEnglish, "Send data fail", "stored in the record"},
        {&MSG_READ_BACK_FAIL, LanguageEnglish, "Read back fail", "stored in the record"},
        {&MSG_BURN_FAIL, LanguageEnglish, "Burn fail", "stored in the record"},
        {&MSG_RECORD_UNAVAILABLE, LanguageEnglish, "record unavailable", "stored in the record"},
    };
    for (const Case& c : cases) {
        // why is printed on failure to say which detail of the text must stay.
        EXPECT_EQ(ToUtf8(Message(*c.row, c.language)), c.text) << c.why;
    }
}

TEST_F(MessageTableTest, TitleInEveryLanguage) {
    EXPECT_EQ(ToUtf8(Title(LanguageEnglish)), "Q761 MP Tool-Y50.01");
    EXPECT_EQ(ToUtf8(Title(LanguageSimplified)), "Q761量产工具-VarnelY50.01");
    EXPECT_EQ(ToUtf8(Title(LanguageTraditional)), "Q761量產工具-VarnelY50.01");
}

TEST_F(MessageTableTest, IndexOutsideTheColumnsGivesNoText) {
    // -1 and 3 lie just outside the three columns. The two extremes check that no arithmetic on
    // the index wraps back into range.
    for (const int32_t language : {-1, 3, INT32_MIN, INT32_MAX}) {
        EXPECT_TRUE(Message(MSG_NO_DEVICE, language).empty()) << language;
        EXPECT_TRUE(Title(language).empty()) << language;
    }
}

TEST_F(MessageTableTest, FormatRowsWithTheirArguments) {
    struct Case {
        const MessageRow* row;
        text::FormatArg argument;
        const char* columns[LanguageCount];
    };
    const auto progress = [](int block) {
        // The value is block * 512 / 11776, rounded through float, then times 100. Example: block
        // 1 gives about 0.0435, which %.2f prints as 4.35. Block 23 gives 11776 / 11776 = 1, which
        // prints as 100.00.
        return static_cast<double>(static_cast<float>(block * 512 / 11776.0) * 100);
    };
    // columns is indexed by language, so English comes first, then the two Chinese columns in the
    // same order as the language constants.
    const Case cases[] = {
        {&MSG_DEVICE_ARRIVAL, 3, {"Device3 Arrival", "设备3到达", "設備3到達"}},
        {&MSG_DEVICE_ARRIVAL, 16, {"Device16 Arrival", "设备16到达", "設備16到達"}},
        {&MSG_TIMES_LEFT, 5, {"TimesLeft:5", "剩余次数：5", "剩餘次數:5"}},
        {&MSG_SEND_DATA, progress(1), {"Send data--4.35%", "发送数据--4.35%", "發送數據--4.35%"}},
        {&MSG_READ_DATA,
         progress(23),
         {"Read data--100.00%", "读数据--100.00%", "讀數據--100.00%"}},
    };
    for (const Case& c : cases) {
        for (int32_t language = 0; language < LanguageCount; ++language) {
            // The language is set through the global because FormatText is given Message(*c.row)
            // without a language. The fixture puts English back afterwards.
            CurrentLanguage = language;
            EXPECT_EQ(ToUtf8(text::FormatText(Message(*c.row), {c.argument})), c.columns[language]);
        }
    }
}

}  // namespace

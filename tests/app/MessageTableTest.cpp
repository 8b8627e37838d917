#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "res/MessageTable.h"
#include "platform/text/Text.h"

namespace {

using text::ToUtf8;

// Every test that sets the language puts English back, as a fresh start would find it.
class MessageTableTest : public ::testing::Test {
protected:
    void TearDown() override { CurrentLanguage = LanguageEnglish; }
};

struct ExpectedRow {
    const MessageRow* row;
    const char* name;
    const char* english;
    const char* simplified;
    const char* traditional;
};

// The texts exactly as the station shows them, including its quirks: the ASCII colon in the
// Traditional "TimesLeft", "內部固體", "Simplify Chinese".
const ExpectedRow ExpectedRows[] = {
    {&MSG_CONFIG_INFO, "MSG_CONFIG_INFO", "Config Info", "设置信息", "設置信息"},
    {&MSG_LANGUAGE_SETTING, "MSG_LANGUAGE_SETTING", "Language Setting", "语言设置", "語言設置"},
    {&MSG_ENGLISH, "MSG_ENGLISH", "English", "英语", "英語"},
    {&MSG_SIMPLIFIED, "MSG_SIMPLIFIED", "Simplify Chinese", "简体中文", "簡體中文"},
    {&MSG_TRADITIONAL, "MSG_TRADITIONAL", "Traditional Chinese", "繁体中文", "繁體中文"},
    {&MSG_START_ALL, "MSG_START_ALL", "Start All", "全部开始", "全部開始"},
    {&MSG_BURN_NUMBER, "MSG_BURN_NUMBER", "Burn Number", "烧写统计", "燒寫統計"},
    {&MSG_SUCCESS_COUNT, "MSG_SUCCESS_COUNT", "Success:", "成功台数：", "成功臺數："},
    {&MSG_FAIL_COUNT, "MSG_FAIL_COUNT", "Fail:", "失败台数：", "失敗臺數："},
    {&MSG_EXIT, "MSG_EXIT", "Exit", "退出", "退出"},
    {&MSG_VERSION, "MSG_VERSION", "Version", "版本信息", "版本信息"},
    {&MSG_SETTINGS, "MSG_SETTINGS", "Settings", "设置", "設置"},
    {&MSG_REFRESH, "MSG_REFRESH", "Refresh", "更新", "更新"},
    {&MSG_NO_DEVICE, "MSG_NO_DEVICE", "No device", "无设备", "無設備"},
    {&MSG_DEVICE_ARRIVAL, "MSG_DEVICE_ARRIVAL", "Device%d Arrival", "设备%d到达", "設備%d到達"},
    {&MSG_TIMES_LEFT, "MSG_TIMES_LEFT", "TimesLeft:%d", "剩余次数：%d", "剩餘次數:%d"},
    {&MSG_FIRMWARE_PATH, "MSG_FIRMWARE_PATH", "Firmware Path:", "固件路径：", "固件路徑："},
    {&MSG_FIRMWARE, "MSG_FIRMWARE", "Firmware", "固件", "固件"},
    {&MSG_SELECT, "MSG_SELECT", "select", "固件选择", "固件選擇"},
    {&MSG_OK, "MSG_OK", "Ok", "确定", "確定"},
    {&MSG_CANCEL, "MSG_CANCEL", "Cancel", "取消", "取消"},
    {&MSG_ISP_PATH, "MSG_ISP_PATH", "ISP Path:", "ISP路径：", "ISP路徑："},
    {&MSG_INTERNAL_FIRMWARE, "MSG_INTERNAL_FIRMWARE", "Internal Firmware", "内部固件", "內部固體"},
    {&MSG_SUCCESSFUL, "MSG_SUCCESSFUL", "Successful", "烧写成功", "燒寫成功"},
    {&MSG_STOP, "MSG_STOP", "Stop", "停止烧写", "停止燒寫"},
    {&MSG_OPEN_DEVICE, "MSG_OPEN_DEVICE", "Open device...", "打开设备...", "打開設備..."},
    {&MSG_OPEN_OK, "MSG_OPEN_OK", "Open is Ok", "打开设备成功", "打開設備成功"},
    {&MSG_ERASE_FAIL, "MSG_ERASE_FAIL", "Erase fail", "擦除失败", "擦除失敗"},
    {&MSG_ERASING, "MSG_ERASING", "Erasing...", "擦除中...", "擦除中..."},
    {&MSG_SEND_FAIL, "MSG_SEND_FAIL", "Send data fail", "发送数据失败", "發送數據失敗"},
    {&MSG_READ_BACK_FAIL, "MSG_READ_BACK_FAIL", "Read back fail", "回读数据失败", "回讀數據失敗"},
    {&MSG_BURN_FAIL, "MSG_BURN_FAIL", "Burn fail", "烧写失败", "燒寫失敗"},
    {&MSG_OPEN_DEVICE_FAIL, "MSG_OPEN_DEVICE_FAIL", "Open device fail", "打开设备失败",
     "打開設備失敗"},
    {&MSG_READ_DATA, "MSG_READ_DATA", "Read data--%.2f%%", "读数据--%.2f%%", "讀數據--%.2f%%"},
    {&MSG_SEND_DATA, "MSG_SEND_DATA", "Send data--%.2f%%", "发送数据--%.2f%%", "發送數據--%.2f%%"},
    {&MSG_LEFT_NUM_0, "MSG_LEFT_NUM_0", "Left Num 0", "剩余次数为0", "剩餘次數為0"},
};

TEST_F(MessageTableTest, EveryRowInEveryLanguage) {
    for (const ExpectedRow& expected : ExpectedRows) {
        const char* columns[LanguageCount] = {expected.english, expected.simplified,
                                              expected.traditional};
        for (int32_t language = 0; language < LanguageCount; ++language) {
            SCOPED_TRACE(std::string(expected.name) + " language " + std::to_string(language));
            EXPECT_EQ(ToUtf8(Message(*expected.row, language)), columns[language]);
            CurrentLanguage = language;
            EXPECT_EQ(ToUtf8(Message(*expected.row)), columns[language]);
        }
    }
}

TEST_F(MessageTableTest, TitleInEveryLanguage) {
    EXPECT_EQ(ToUtf8(Title(LanguageEnglish)), "Q761 MP Tool-Y50.01");
    EXPECT_EQ(ToUtf8(Title(LanguageSimplified)), "Q761量产工具-VarnelY50.01");
    EXPECT_EQ(ToUtf8(Title(LanguageTraditional)), "Q761量產工具-VarnelY50.01");
}

TEST_F(MessageTableTest, IndexOutsideTheColumnsGivesNoText) {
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
        return static_cast<double>(static_cast<float>(block * 512 / 11776.0) * 100);
    };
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
            CurrentLanguage = language;
            EXPECT_EQ(ToUtf8(text::FormatText(Message(*c.row), {c.argument})), c.columns[language]);
        }
    }
}

}  // namespace

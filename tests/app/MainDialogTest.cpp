// Start-up, languages and shutdown of the main dialog.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <ostream>

#include "res/MessageTable.h"
#include "burn/SlotState.h"
#include "platform/dialog/WindowMessages.h"
#include "support/PanelFixture.h"

namespace {

class MainDialog : public PanelFixture {};

TEST_F(MainDialog, StartUpReadsTheSettingsWithTheirDefaults) {
    WriteConfig("[Device]\nSerial number=100\nserial number Increase=0\nsensor direct=2\n");
    Open();
    for (int i = 0; i < SlotCount; ++i) EXPECT_EQ(slotSerial[i], 100 + i);
    EXPECT_EQ(dialog->m_serialIncrease, 1);  // on at every start, whatever the file says
    EXPECT_EQ(dialog->m_sensorDirect, 2);
    EXPECT_EQ(dialog->m_checkIsp, 0);
    EXPECT_EQ(dialog->m_serialBase, 0);
    EXPECT_TRUE(dialog->m_firmwarePath.empty());
    EXPECT_TRUE(Text(1030).starts_with(u"Build in "));
    EXPECT_NE(Text(1030), u"Build in 2019/10/25");
    EXPECT_FALSE(window.IsItemVisible(1016));  // Settings stays hidden
}

TEST_F(MainDialog, MissingConfigGivesSerialsOneToSixteenAndClosingWritesSlot0Back) {
    Open();
    for (int i = 0; i < SlotCount; ++i) EXPECT_EQ(slotSerial[i], 1 + i);
    Close();
    EXPECT_EQ(StoredSerial(), "1") << ReadConfig();
}

struct LanguageCase {
    const char* locale;
    int checked;
    std::u16string title;
    std::u16string startAll;
};

class StartUpLanguage : public MainDialog, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(StartUpLanguage, ComesFromTheLocaleAndChecksItsButton) {
    setenv("LC_ALL", GetParam().locale, 1);
    Open();
    EXPECT_TRUE(window.IsItemChecked(GetParam().checked));
    EXPECT_EQ(window.GetTitle(), GetParam().title);
    EXPECT_EQ(Text(1), GetParam().startAll);
    EXPECT_EQ(Tile(0).m_strLine1, std::u16string(Message(MSG_NO_DEVICE)));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, StartUpLanguage,
    ::testing::Values(LanguageCase{"en_US.UTF-8", 1027, u"Q761 MP Tool-Y50.01", u"Start All"},
                      LanguageCase{"zh_CN.UTF-8", 1025, u"Q761量产工具-VarnelY50.01", u"全部开始"},
                      LanguageCase{"zh_TW.UTF-8", 1026, u"Q761量產工具-VarnelY50.01",
                                   u"全部開始"}));

struct RelabelCase {
    int button;
    int32_t language;
    std::u16string title;
    std::map<int, std::u16string> texts;
};

void PrintTo(const RelabelCase& c, std::ostream* os) {
    *os << "button " << c.button;
}

class LanguageButton : public MainDialog, public ::testing::WithParamInterface<RelabelCase> {};

TEST_P(LanguageButton, RelabelsTheWindowButNotTheTilesCountersOrVersionLines) {
    sim.AddIspMouse();
    WriteConfig("[Firmware]\nCheckIsp=1\nISPPath=/line/isp.hex\n");
    Open();
    const RelabelCase& c = GetParam();
    dialog->WindowProc(dialog::WM_COMMAND, dialog::MakeCommandParam(c.button, dialog::BN_CLICKED),
                       0);
    EXPECT_EQ(CurrentLanguage.load(), c.language);
    EXPECT_EQ(window.GetTitle(), c.title);
    for (const auto& [id, text] : c.texts) EXPECT_EQ(Text(id), text) << id;
    EXPECT_EQ(Tile(0).m_strLine1, u"Device1 Arrival");  // written before the switch
    EXPECT_EQ(Text(1033), u"0");
    EXPECT_EQ(Text(1028), u"Q761 MP TooL");
    EXPECT_EQ(Text(1029), u"Version 2.2(Q761)");
    EXPECT_EQ(Buttons(), "1111");  // nor any button's state
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageButton,
                         ::testing::Values(RelabelCase{1025,
                                                       1,
                                                       u"Q761量产工具-VarnelY50.01",
                                                       {{1027, u"英语"},
                                                        {1026, u"繁体中文"},
                                                        {1025, u"简体中文"},
                                                        {1022, u"版本信息"},
                                                        {1023, u"语言设置"},
                                                        {1024, u"烧写统计"},
                                                        {1031, u"成功台数："},
                                                        {1032, u"失败台数："},
                                                        {1021, u"设置信息"},
                                                        {1016, u"设置"},
                                                        {1, u"全部开始"},
                                                        {2, u"退出"},
                                                        {1044, u"更新"},
                                                        {1017, u"内部固件"},
                                                        {1101, u"ISP路径：/line/isp.hex"}}},
                                           RelabelCase{1026,
                                                       2,
                                                       u"Q761量產工具-VarnelY50.01",
                                                       {{1027, u"英語"},
                                                        {1026, u"繁體中文"},
                                                        {1025, u"簡體中文"},
                                                        {1022, u"版本信息"},
                                                        {1023, u"語言設置"},
                                                        {1024, u"燒寫統計"},
                                                        {1031, u"成功臺數："},
                                                        {1032, u"失敗臺數："},
                                                        {1021, u"設置信息"},
                                                        {1016, u"設置"},
                                                        {1, u"全部開始"},
                                                        {2, u"退出"},
                                                        {1044, u"更新"},
                                                        {1017, u"內部固體"},
                                                        {1101, u"ISP路徑：/line/isp.hex"}}},
                                           RelabelCase{1027,
                                                       0,
                                                       u"Q761 MP Tool-Y50.01",
                                                       {{1027, u"English"},
                                                        {1026, u"Traditional Chinese"},
                                                        {1025, u"Simplify Chinese"},
                                                        {1022, u"Version"},
                                                        {1023, u"Language Setting"},
                                                        {1024, u"Burn Number"},
                                                        {1031, u"Success:"},
                                                        {1032, u"Fail:"},
                                                        {1021, u"Config Info"},
                                                        {1016, u"Settings"},
                                                        {1, u"Start All"},
                                                        {2, u"Exit"},
                                                        {1044, u"Refresh"},
                                                        {1017, u"Internal Firmware"},
                                                        {1101, u"ISP Path:/line/isp.hex"}}}));

TEST_F(MainDialog, IspLabelWithoutTwoStageUpdateIsTheRowAlone) {
    WriteConfig("[Firmware]\nCheckIsp=0\nISPPath=/line/isp.hex\n");
    Open();
    EXPECT_EQ(Text(1101), u"ISP Path:");
}

TEST_F(MainDialog, ExitEndsTheDialog) {
    Open();
    Click(2);
    ASSERT_TRUE(window.endResult.has_value());
    EXPECT_EQ(*window.endResult, dialog::IDCANCEL);
    Click(1);  // Start All with nothing bound starts nothing
    EXPECT_FALSE(window.IsItemEnabled(1));
}

}  // namespace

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

// The fixture adds nothing to PanelFixture. It gives these tests one suite name and is the base
// for the parameterised suites below.
class MainDialog : public PanelFixture {};

TEST_F(MainDialog, StartUpReadsTheSettingsWithTheirDefaults) {
    // Serial number 100 is spread one per slot, so slot i starts at 100 + i. The keys the file
    // leaves out must take their defaults: CheckIsp 0, serial base 0 and an empty firmware path.
    WriteConfig("[Device]\nSerial number=100\nserial number Increase=0\nsensor direct=2\n");
    Open();
    for (int i = 0; i < SlotCount; ++i) EXPECT_EQ(slotSerial[i], 100 + i);
    EXPECT_EQ(dialog->m_serialIncrease, 1);  // on at every start, whatever the file says
    EXPECT_EQ(dialog->m_sensorDirect, 2);
    EXPECT_EQ(dialog->m_checkIsp, 0);
    EXPECT_EQ(dialog->m_serialBase, 0);
    EXPECT_TRUE(dialog->m_firmwarePath.empty());
    // The build line is checked only for its prefix and for not being one fixed text, so its exact
    // wording is not pinned.
    EXPECT_TRUE(Text(1030).starts_with(u"Build in "));
    EXPECT_NE(Text(1030), u"Build in 2019/10/25");
    EXPECT_FALSE(window.IsItemVisible(1016));  // Settings stays hidden
}

TEST_F(MainDialog, MissingConfigGivesSerialsOneToSixteenAndClosingWritesSlot0Back) {
    // With no config.ini at all the serials count from 1, and Close writes only slot 0's serial
    // back.
    Open();
    for (int i = 0; i < SlotCount; ++i) EXPECT_EQ(slotSerial[i], 1 + i);
    Close();
    // The whole config file is printed on failure, to show what was written instead.
    EXPECT_EQ(StoredSerial(), "1") << ReadConfig();
}

// Each case holds the locale put into LC_ALL, the id of the language button that must be checked,
// and the expected window title and Start All text.
struct LanguageCase {
    const char* locale;
    int checked;
    std::u16string title;
    std::u16string startAll;
};

class StartUpLanguage : public MainDialog, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(StartUpLanguage, ComesFromTheLocaleAndChecksItsButton) {
    // LC_ALL is set before Open, which is when the start-up language is read.
    setenv("LC_ALL", GetParam().locale, 1);
    Open();
    EXPECT_TRUE(window.IsItemChecked(GetParam().checked));
    EXPECT_EQ(window.GetTitle(), GetParam().title);
    EXPECT_EQ(Text(1), GetParam().startAll);
    // Message without a language reads CurrentLanguage, so this checks that the tile's first line
    // uses the start-up language.
    EXPECT_EQ(Tile(0).m_strLine1, std::u16string(Message(MSG_NO_DEVICE)));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, StartUpLanguage,
    ::testing::Values(LanguageCase{"en_US.UTF-8", 1027, u"Q761 MP Tool-Y50.01", u"Start All"},
                      LanguageCase{"zh_CN.UTF-8", 1025, u"Q761量产工具-VarnelY50.01", u"全部开始"},
                      LanguageCase{"zh_TW.UTF-8", 1026, u"Q761量產工具-VarnelY50.01",
                                   u"全部開始"}));

// Each case holds a language button and the value CurrentLanguage must hold after it is clicked.
struct RelabelCase {
    int button;
    int32_t language;
};

// PrintTo gives gtest a readable label for each parameter instead of a dump of its bytes.
void PrintTo(const RelabelCase& c, std::ostream* os) {
    *os << "button " << c.button;
}

// Which row each relabelled control shows; the texts themselves are the table's.
const std::map<int, const MessageRow*> Labels = {
    {1027, &MSG_ENGLISH},       {1026, &MSG_TRADITIONAL},  {1025, &MSG_SIMPLIFIED},
    {1022, &MSG_VERSION},       {1023, &MSG_LANGUAGE_SETTING}, {1024, &MSG_BURN_NUMBER},
    {1031, &MSG_SUCCESS_COUNT}, {1032, &MSG_FAIL_COUNT},   {1021, &MSG_CONFIG_INFO},
    {1016, &MSG_SETTINGS},      {1, &MSG_START_ALL},       {2, &MSG_EXIT},
    {1044, &MSG_REFRESH},       {1017, &MSG_INTERNAL_FIRMWARE},
};

class LanguageButton : public MainDialog, public ::testing::WithParamInterface<RelabelCase> {};

TEST_P(LanguageButton, RelabelsTheWindowButNotTheTilesCountersOrVersionLines) {
    // A mouse is added and CheckIsp turned on before Open. This gives a tile, the ISP label and
    // the buttons state from before the switch, which the switch must leave alone.
    sim.AddIspMouse();
    WriteConfig("[Firmware]\nCheckIsp=1\nISPPath=/line/isp.hex\n");
    Open();
    const RelabelCase& c = GetParam();
    // The click goes straight to WindowProc as WM_COMMAND with BN_CLICKED for the button's id.
    dialog->WindowProc(dialog::WM_COMMAND, dialog::MakeCommandParam(c.button, dialog::BN_CLICKED),
                       0);
    EXPECT_EQ(CurrentLanguage.load(), c.language);
    EXPECT_EQ(window.GetTitle(), Title(c.language));
    for (const auto& [id, row] : Labels) EXPECT_EQ(Text(id), Message(*row, c.language)) << id;
    // With CheckIsp on, the label is the translated row followed by the configured path, so both
    // parts are compared.
    EXPECT_EQ(Text(1101), std::u16string(Message(MSG_ISP_PATH, c.language)) + u"/line/isp.hex");
    EXPECT_EQ(Tile(0).m_strLine1, u"Device1 Arrival");  // written before the switch
    // The counter and the two version lines keep the same text in every language.
    EXPECT_EQ(Text(1033), u"0");
    EXPECT_EQ(Text(1028), u"Q761 MP TooL");
    EXPECT_EQ(Text(1029), u"Version 2.2(Q761)");
    EXPECT_EQ(Buttons(), "1111");  // nor any button's state
}

INSTANTIATE_TEST_SUITE_P(Languages, LanguageButton,
                         ::testing::Values(RelabelCase{1025, LanguageSimplified},
                                           RelabelCase{1026, LanguageTraditional},
                                           RelabelCase{1027, LanguageEnglish}));

TEST_F(MainDialog, IspLabelWithoutTwoStageUpdateIsTheRowAlone) {
    // With CheckIsp 0 the path is left off even though ISPPath is set, so only the English row
    // shows.
    WriteConfig("[Firmware]\nCheckIsp=0\nISPPath=/line/isp.hex\n");
    Open();
    EXPECT_EQ(Text(1101), u"ISP Path:");
}

TEST_F(MainDialog, ExitEndsTheDialog) {
    Open();
    // Control 2 is Exit in Labels, and it must end the dialog with IDCANCEL.
    Click(2);
    ASSERT_TRUE(window.endResult.has_value());
    EXPECT_EQ(*window.endResult, dialog::IDCANCEL);
    Click(1);  // Start All with nothing bound starts nothing
    EXPECT_FALSE(window.IsItemEnabled(1));
}

}  // namespace

// A config.ini that cannot keep the serial number: the file is left alone, the operator is
// told once per session, and the burns go on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "res/MessageTable.h"
#include "firmware/ConfigFile.h"
#include "platform/text/Text.h"
#include "support/PanelFixture.h"

namespace {

struct UnusableConfig {
    const char* name;
    // Makes `file` unusable (beside it is a writable folder) and returns what the reason says.
    std::function<std::string(const std::filesystem::path& file)> make;
};

void PrintTo(const UnusableConfig& c, std::ostream* os) {
    *os << c.name;
}

class SerialSaveFailure : public PanelFixture,
                          public ::testing::WithParamInterface<UnusableConfig> {};

// Each broken file is made before SetConfigFilePathOverride points the tool at it, so the tool
// meets the broken path from its first read. Two mice are then burned: both tiles turning green
// shows that a failed save never stops a burn. After Close, exactly one box must carry the English
// MSG_SERIAL_NOT_SAVED text and the "path: reason" string, and ConfigFailure must return that same
// string.
TEST_P(SerialSaveFailure, IsToldOnceAtStartUpAndNeverHoldsUpABurn) {
    const std::filesystem::path file = temp / "station" / "config.ini";
    // The station folder is made first, so the file's setup has a writable folder beside it, and
    // "its_folder_missing" has an empty folder it can remove.
    std::filesystem::create_directories(file.parent_path());
    const std::string reason = GetParam().make(file);
    SetConfigFilePathOverride(file);
    sim.AddIspMouse();
    sim.AddIspMouse();
    Open();
    Click(1);
    Settle();
    EXPECT_EQ(Tile(0).m_nState, TILE_GREEN);
    EXPECT_EQ(Tile(1).m_nState, TILE_GREEN);
    Close();

    const auto boxes = window.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u) << "once per session, however many saves fail";
    const std::string text = text::ToUtf8(boxes[0].text);
    EXPECT_NE(text.find(text::ToUtf8(Message(MSG_SERIAL_NOT_SAVED, LanguageEnglish))),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(file.string() + ": " + reason), std::string::npos) << text;
    EXPECT_EQ(ConfigFailure(), file.string() + ": " + reason);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialSaveFailure,
    ::testing::Values(UnusableConfig{"a_folder_in_its_place",
                                     [](const std::filesystem::path& file) {
                                         // A directory at the file's path gives the reason "not a
                                         // regular file".
                                         std::filesystem::create_directory(file);
                                         return std::string("not a regular file");
                                     }},
                      UnusableConfig{"a_fifo_in_its_place",
                                     [](const std::filesystem::path& file) {
                                         // A FIFO also gives the reason "not a regular file". The
                                         // tool's message names the kind of file it found, not how
                                         // the file was made.
                                         mkfifo(file.c_str(), 0644);
                                         return std::string("not a regular file");
                                     }},
                      UnusableConfig{"its_folder_missing",
                                     [](const std::filesystem::path& file) {
                                         // The folder is empty, so it can be removed; creating the
                                         // file then fails, and the reason ends with the text for
                                         // ENOENT.
                                         std::filesystem::remove(file.parent_path());
                                         return std::string(
                                             "cannot be created: No such file or directory");
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is writable when the panel opens, so no box appears yet. It is then replaced by a
// folder of the same name, so the first save after the burn is the one that fails and raises the
// box. This test uses the fixture without GetParam.
TEST_F(SerialSaveFailure, AFileThatBreaksMidSessionIsToldAtTheFirstFailedSave) {
    WriteConfig("[Device]\nSerial number=10\n");
    sim.AddIspMouse();
    Open();
    EXPECT_TRUE(window.MessageBoxes().empty());
    const std::filesystem::path file = temp / "config.ini";
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);

    Click(1);
    Settle();

    EXPECT_EQ(Tile(0).m_nState, TILE_GREEN);
    EXPECT_EQ(window.MessageBoxes().size(), 1u);
    EXPECT_EQ(ConfigFailure(), file.string() + ": not a regular file");
}

// A stored number the tool cannot use is still read as it always was, but the operator hears
// of it once (standard error and a box) instead of finding slot 1 quietly at 1.
TEST_F(SerialSaveFailure, AStoredSerialNumberTheToolCannotUseIsTold) {
    struct Case {
        const char* stored;
        bool told;
        int32_t slot1;  // as the start-up read always made it
    };
    // Told cases raise a box even when a number survives the read: "-5" keeps -5, and "12abc"
    // keeps 12. "+7", "0001" and " 42 " are read silently, and an empty value silently gives 1.
    const Case cases[] = {
        // The read saturates at 2147483647, whose 16 bits (FFFF) the mice reserve.
        {"abc", true, 1},
        {"-5", true, -5},
        {"4294967296", true, 1},
        {"2147483648", true, 1},
        {"12abc", true, 12},
        {"100", false, 100},
        {"0001", false, 1},
        {"+7", false, 7},
        {" 42 ", false, 42},
        {"", false, 1},
        {"2147483646", false, 2147483646},
    };
    // Each case rebuilds the start-up: it clears the boxes, resets the slot tables and makes a new
    // dialog. This way each stored value is read fresh and no earlier case's slotSerial leaks in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteConfig(std::string("[Device]\nSerial number=") + c.stored + "\n");
        window.ClearMessageBoxes();
        InitSlotState();
        dialog = std::make_unique<CVQ18R406_MP_TOOLDlg>(sim);
        // Stderr is captured before Open, because the start-up read is where the stderr line is
        // printed.
        testing::internal::CaptureStderr();
        Open();
        Settle();
        const std::string printed = testing::internal::GetCapturedStderr();
        {
            std::lock_guard lock(burnLock);
            EXPECT_EQ(slotSerial[0], c.slot1);
        }
        const auto boxes = window.MessageBoxes();
        if (c.told) {
            ASSERT_EQ(boxes.size(), 1u);
            const std::string text = text::ToUtf8(boxes[0].text);
            EXPECT_NE(text.find(text::ToUtf8(Message(MSG_SERIAL_UNUSABLE, LanguageEnglish))),
                      std::string::npos)
                << text;
            const std::string why = std::string("Serial number=") + c.stored +
                                    " is not a serial number the tool can use";
            EXPECT_NE(text.find(why), std::string::npos) << text;
            // The stderr line adds the accepted range and the number slot 1 actually starts from,
            // which the box text is not checked for.
            EXPECT_NE(printed.find(why +
                                   " (a whole number from 0 to 2147483647); slot 1 starts "
                                   "from " +
                                   std::to_string(c.slot1)),
                      std::string::npos)
                << printed;
        } else {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(printed.find("Serial number="), std::string::npos) << printed;
        }
        Close();
    }
    // This leaves a new, unopened dialog behind after the last case's Close, as each case began
    // with one.
    dialog = std::make_unique<CVQ18R406_MP_TOOLDlg>(sim);
}

// In the control case a writable default file raises no box, and ConfigFailure stays an empty
// string.
TEST_F(SerialSaveFailure, AWritableFileReportsNothing) {
    sim.AddIspMouse();
    Open();
    Click(1);
    Settle();
    Close();
    EXPECT_TRUE(window.MessageBoxes().empty());
    EXPECT_EQ(ConfigFailure(), "");
}

}  // namespace

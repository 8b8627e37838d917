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

TEST_P(SerialSaveFailure, IsToldOnceAtStartUpAndNeverHoldsUpABurn) {
    const std::filesystem::path file = temp / "station" / "config.ini";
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
                                         std::filesystem::create_directory(file);
                                         return std::string("not a regular file");
                                     }},
                      UnusableConfig{"a_fifo_in_its_place",
                                     [](const std::filesystem::path& file) {
                                         mkfifo(file.c_str(), 0644);
                                         return std::string("not a regular file");
                                     }},
                      UnusableConfig{"its_folder_missing",
                                     [](const std::filesystem::path& file) {
                                         std::filesystem::remove(file.parent_path());
                                         return std::string(
                                             "cannot be created: No such file or directory");
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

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

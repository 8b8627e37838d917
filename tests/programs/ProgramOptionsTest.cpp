// The command line: what each program accepts, and the combinations refused because they
// would silently do nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramOptions.h"
#include "support/TempDir.h"

namespace {

constexpr ProgramKind Desktop{"mptool", true};
constexpr ProgramKind Console{"mptool-console", false};

bool Parse(std::vector<std::string> args, const ProgramKind& kind, ProgramOptions& options,
           std::string& error) {
    args.insert(args.begin(), "mptool");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    return ParseProgramOptions(static_cast<int>(argv.size()), argv.data(), kind, options, error);
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    ProgramKind kind;
    const char* message;  // part of the error
};

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, WithAClearMessage) {
    ProgramOptions options;
    std::string error;
    EXPECT_FALSE(Parse(GetParam().args, GetParam().kind, options, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Options, Refused,
                         ::testing::Values(RefusedCase{"ExitWhenDoneAlone",
                                                       {"--exit-when-done"},
                                                       Desktop,
                                                       "needs --start-all or --unattended"},
                                           RefusedCase{
                                               "ScreenshotIntoAMissingFolder",
                                               {"--screenshot", "/nonexistent-folder/panel.png"},
                                               Desktop,
                                               "folder '/nonexistent-folder' does not exist"},
                                           RefusedCase{"TeachingWhileStartingSlots",
                                                       {"--teach-fixture", "--start-all"},
                                                       Desktop,
                                                       "cannot be combined with --start-all"},
                                           RefusedCase{"TeachingUnattended",
                                                       {"--unattended", "--teach-fixture=4"},
                                                       Console,
                                                       "cannot be combined"},
                                           RefusedCase{"TeachingSeventeenSockets",
                                                       {"--teach-fixture=17"},
                                                       Desktop,
                                                       "from 1 to 16"},
                                           RefusedCase{"ScreenshotOnTheConsoleProgram",
                                                       {"--screenshot", "panel.png"},
                                                       Console,
                                                       "mptool-console does not have"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramOptions, AcceptedCombinations) {
    TempDir temp;
    const std::string shot = (temp / "panel.png").string();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--start-all", "--exit-when-done"},
             {"--unattended", "--exit-when-done"},
             {"--screenshot", shot},  // taken when the window closes, however it closes
             {"--screenshot", "panel.png"},
             {"--help", "--exit-when-done"},
             {"--teach-fixture", "--exit-when-done"},  // exits once the map is saved
             {"--teach-fixture=4", "--simulate", "4"}}) {
        ProgramOptions options;
        std::string error;
        EXPECT_TRUE(Parse(args, Desktop, options, error)) << args[0] << ": " << error;
    }
}

TEST(ProgramOptions, TeachingCountsSockets) {
    ProgramOptions options;
    std::string error;
    ASSERT_TRUE(Parse({}, Desktop, options, error));
    EXPECT_EQ(options.teachFixture, 0);
    ASSERT_TRUE(Parse({"--teach-fixture"}, Desktop, options, error));
    EXPECT_EQ(options.teachFixture, 16);
    ProgramOptions four;
    ASSERT_TRUE(Parse({"--teach-fixture=4"}, Console, four, error));
    EXPECT_EQ(four.teachFixture, 4);
}

TEST(ProgramOptions, UnattendedIsOffByDefault) {
    ProgramOptions options;
    std::string error;
    ASSERT_TRUE(Parse({}, Desktop, options, error));
    EXPECT_FALSE(options.unattended);
    ASSERT_TRUE(Parse({"--unattended"}, Desktop, options, error));
    EXPECT_TRUE(options.unattended);
    EXPECT_EQ(options.startAll, 0);
}

TEST(ProgramOptions, EachProgramsHelpNamesItAndListsOnlyWhatItAccepts) {
    const std::string console = ProgramUsage(Console);
    EXPECT_EQ(console.rfind("usage: mptool-console ", 0), 0u);
    EXPECT_EQ(console.find("--screenshot"), std::string::npos);
    EXPECT_EQ(console.find("--headless"), std::string::npos);
    EXPECT_NE(console.find("--unattended"), std::string::npos);
    const std::string desktop = ProgramUsage(Desktop);
    EXPECT_EQ(desktop.rfind("usage: mptool ", 0), 0u);
    EXPECT_NE(desktop.find("--screenshot"), std::string::npos);
}

}  // namespace

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "firmware/HexConvertCommand.h"
#include "platform/text/Text.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The exit status is what a line script acts on: only a binary file that holds the image
// may report 0, and every failure says why on standard error.
TEST(HexConvertCommandTest, ExitStatusFollowsTheOutcome) {
    std::string pattern = (fs::temp_directory_path() / "hexcommand-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;

    enum Binary { Free, Folder, DiskFull };  // a folder cannot be opened; /dev/full fails writes
    struct Case {
        const char* name;
        std::optional<std::string> hex;  // nothing: no HEX file
        Binary binaryIs;
        int status;
        std::string binary;
        std::string errorHas;  // empty: nothing on standard error
    };
    const Case cases[] = {
        {"converted", ":020000001234B8\n:00000001FF\n", Free, 0, "\x12\x34", ""},
        {"no records", ":00000001FF\n", Free, 0, "", ""},
        {"missing", std::nullopt, Free, 1, "", "不存在！"},
        {"too large", ":01F0000000\n", Free, 1, "", "對應目標文件超過60K！"},
        {"binary not created", ":020000001234B8\n", Folder, 1, "", "was not converted"},
        {"disk full", ":020000001234B8\n", DiskFull, 1, "", "was not converted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path hex = dir / (std::string(c.name) + ".hex");
        const fs::path binary = dir / (std::string(c.name) + ".bin");
        if (c.hex) std::ofstream(hex, std::ios::binary) << *c.hex;
        if (c.binaryIs == Folder) fs::create_directory(binary);
        if (c.binaryIs == DiskFull) fs::create_symlink("/dev/full", binary);

        testing::internal::CaptureStderr();
        const int status = RunHexConvertCommand(text::FromUtf8(hex.string()));
        const std::string error = testing::internal::GetCapturedStderr();

        EXPECT_EQ(status, c.status);
        if (c.binaryIs == Free) {
            EXPECT_EQ(ReadBytes(binary), c.binary);
        }
        if (c.errorHas.empty()) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
            EXPECT_NE(error.find(hex.string()), std::string::npos) << error;
        }
    }
    fs::remove_all(dir);
}

}  // namespace

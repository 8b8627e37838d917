#include <gtest/gtest.h>
#include <sys/stat.h>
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

    // A folder cannot be opened; a device or a FIFO is never opened (a FIFO would block).
    enum Binary { Free, Folder, Device, Fifo };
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
        {"binary is a device", ":020000001234B8\n", Device, 1, "", "was not converted"},
        {"binary is a FIFO", ":020000001234B8\n", Fifo, 1, "", "was not converted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path hex = dir / (std::string(c.name) + ".hex");
        const fs::path binary = dir / (std::string(c.name) + ".bin");
        if (c.hex) std::ofstream(hex, std::ios::binary) << *c.hex;
        if (c.binaryIs == Folder) fs::create_directory(binary);
        if (c.binaryIs == Device) fs::create_symlink("/dev/full", binary);
        if (c.binaryIs == Fifo) {
            ASSERT_EQ(::mkfifo(binary.c_str(), 0666), 0);
        }

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = RunHexConvertCommand(text::FromUtf8(hex.string()));
        const std::string error = testing::internal::GetCapturedStderr();
        const std::string output = testing::internal::GetCapturedStdout();

        EXPECT_EQ(status, c.status);
        if (c.binaryIs == Free) {
            EXPECT_EQ(ReadBytes(binary), c.binary);
        }
        // Success says what was written, for the line's scripts and logs.
        EXPECT_EQ(output, c.status == 0 ? binary.string() + ": " + std::to_string(c.binary.size()) +
                                              " bytes\n"
                                        : "");
        if (c.errorHas.empty()) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
            EXPECT_NE(error.find(hex.string()), std::string::npos) << error;
        }
    }
    fs::remove_all(dir);
}

// Files a new user might hand the command: each ends at once with a reason, never blocks.
TEST(HexConvertCommandTest, HostileInputsEndWithAReason) {
    std::string pattern = (fs::temp_directory_path() / "hexcommand-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    fs::create_symlink("/dev/zero", dir / "zero.hex");
    ASSERT_EQ(::mkfifo((dir / "fifo.hex").c_str(), 0666), 0);
    fs::create_directory(dir / "folder.hex");
    std::ofstream(dir / "image.bin", std::ios::binary) << ":020000001234B8\n";

    struct Case {
        std::string hex;
        std::string errorHas;
    };
    const Case cases[] = {
        {(dir / "zero.hex").string(), "不存在！"},
        {(dir / "fifo.hex").string(), "不存在！"},
        {(dir / "folder.hex").string(), "不存在！"},
        {(dir / "image.bin").string(), "its binary file would be the file itself"},
        {"", "no HEX file named"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunHexConvertCommand(text::FromUtf8(c.hex)), 1);
        const std::string error = testing::internal::GetCapturedStderr();
        EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
    }
    EXPECT_EQ(ReadBytes(dir / "image.bin"), ":020000001234B8\n");  // the input is untouched
    fs::remove_all(dir);
}

}  // namespace

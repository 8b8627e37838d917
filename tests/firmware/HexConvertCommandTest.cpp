/*
 * Runs RunHexConvertCommand, the command-line conversion of a HEX file into a binary file beside
 * it, and checks its exit status and what it prints for each outcome. The inputs include files
 * that are not regular, a file whose read fails, and records that break the strict checks, each of
 * which must be reported with its line and reason. Each test works in its own folder made by
 * mkdtemp and removes that folder at the end. Standard output and standard error are captured
 * around every run. Failures return 1 and leave an earlier binary file as it was; success returns
 * 0 and prints the binary's path and size.
 */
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

// Raw bytes of the file. A file that was never written reads as an empty string, so it compares
// equal to an empty image.
std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The exit status is what a line script acts on: only a binary file that holds the image
// may report 0, and every failure says why on standard error.
TEST(HexConvertCommandTest, ExitStatusFollowsTheOutcome) {
    std::string pattern = (fs::temp_directory_path() / "hexcommand-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then names the folder it made; a null
    // result stops the test before any file is written.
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
    // The first record puts 12 34 at 0x0000, and its checksum follows from 02+00+00+00+12+34 =
    // 0x48, whose two's complement is B8. The too-large record sits at 0xF000, the first address
    // past the 61440-byte (60 KiB) image.
    const Case cases[] = {
        {"converted", ":020000001234B8\n:00000001FF\n", Free, 0, "\x12\x34", ""},
        {"no records", ":00000001FF\n", Free, 0, "", ""},
        {"missing", std::nullopt, Free, 1, "", "cannot be opened: No such file or directory"},
        {"too large", ":01F00000AA65\n:00000001FF\n", Free, 1, "", "beyond the 60 KiB image"},
        {"binary not created", ":020000001234B8\n", Folder, 1, "", "was not converted"},
        {"binary is a device", ":020000001234B8\n", Device, 1, "", "was not converted"},
        {"binary is a FIFO", ":020000001234B8\n", Fifo, 1, "", "was not converted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path hex = dir / (std::string(c.name) + ".hex");
        const fs::path binary = dir / (std::string(c.name) + ".bin");
        // A case without HEX text leaves the .hex file absent, which produces the open failure.
        if (c.hex) std::ofstream(hex, std::ios::binary) << *c.hex;
        if (c.binaryIs == Folder) fs::create_directory(binary);
        if (c.binaryIs == Device) fs::create_symlink("/dev/full", binary);
        if (c.binaryIs == Fifo) {
            ASSERT_EQ(::mkfifo(binary.c_str(), 0666), 0);
        }

        // Capture starts just before the run and is read back just after it, so each case's
        // messages stay apart from the others'.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = RunHexConvertCommand(text::FromUtf8(hex.string()));
        const std::string error = testing::internal::GetCapturedStderr();
        const std::string output = testing::internal::GetCapturedStdout();

        EXPECT_EQ(status, c.status);
        if (c.binaryIs == Free) {
            EXPECT_EQ(ReadBytes(binary), c.binary);
            // A binary file exists only after success. The no-records case still writes a
            // zero-length file, which exists even though it reads as empty.
            EXPECT_EQ(fs::exists(binary), c.status == 0);
        }
        // Success says what was written, for the line's scripts and logs.
        EXPECT_EQ(output, c.status == 0 ? binary.string() + ": " + std::to_string(c.binary.size()) +
                                              " bytes\n"
                                        : "");
        if (c.errorHas.empty()) {
            EXPECT_EQ(error, "");
        } else {
            // Every failure message also names the HEX file, so a script's log shows which input
            // failed.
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
    // Reading /dev/zero would never end, and opening a FIFO would wait for a writer, so both have
    // to be refused before any read.
    fs::create_symlink("/dev/zero", dir / "zero.hex");
    ASSERT_EQ(::mkfifo((dir / "fifo.hex").c_str(), 0666), 0);
    fs::create_directory(dir / "folder.hex");
    // /proc/self/mem stats as a regular file, so it gets past the regular-file check and fails
    // only when it is read.
    fs::create_symlink("/proc/self/mem", dir / "mem.hex");
    // Holds HEX text under a .bin name, so its own binary file would be itself. The check after
    // the loop confirms it was left unwritten.
    std::ofstream(dir / "image.bin", std::ios::binary) << ":020000001234B8\n";

    struct Case {
        std::string hex;
        std::string errorHas;
    };
    // An empty name is refused before any file is looked at.
    const Case cases[] = {
        {(dir / "zero.hex").string(), "cannot be opened: not a regular file"},
        {(dir / "fifo.hex").string(), "cannot be opened: not a regular file"},
        {(dir / "folder.hex").string(), "cannot be opened: not a regular file"},
        // A regular file whose first read fails: a read error is a failure, never a short image.
        {(dir / "mem.hex").string(), "cannot be read after line 0: Input/output error"},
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

// The command line checks every record; a file that would pass the line tool's reader with
// bytes nobody meant is refused with its line and reason, and the earlier binary file stays.
TEST(HexConvertCommandTest, StrictChecksNameTheLineAndKeepTheEarlierBinary) {
    std::string pattern = (fs::temp_directory_path() / "hexcommand-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // Most cases close with this end-of-file record so that only the record before it is under
    // test.
    const std::string end = ":00000001FF\n";
    // Count FF, address 0000, type 00, 255 zero bytes and checksum 01, since the bytes sum to FF.
    // That gives 1 + 2 + 4 + 2 + 510 + 2 = 521 characters, and one digit more is refused.
    const std::string longest = ":FF000000" + std::string(510, '0') + "01";
    struct Case {
        const char* name;
        std::string hex;
        std::string errorHas;  // empty: converted
        std::string binary;    // when converted
    };
    // A segment base of 0x0010 moves data to 16 times that, 0x100, which gives 256 leading zeros.
    // Segment 0x1000 or linear base 0001 gives 0x10000 and is refused. Segment 0x0F00 gives
    // 0xF000, the first address beyond the image. In the line-counted case the second record's
    // bytes sum to 01+42 = 0x43, so its checksum should be BD, not BE.
    const Case cases[] = {
        {"segment base, start address, CRLF, blank line",
         ":020000020010EC\r\n:020000001234B8\r\n:0400000500000000F7\r\n\r\n" + end, "",
         std::string(0x100, '\0') + "\x12\x34"},
        {"linear base 0", ":020000040000FA\n:020000001234B8\n" + end, "", "\x12\x34"},
        {"wrong checksum", ":020000001234B9\n" + end,
         "line 1 has checksum B9 where its bytes give B8", ""},
        {"the line is counted", ":020000001234B8\n:0100000042BE\n" + end,
         "line 2 has checksum BE where its bytes give BD", ""},
        {"not a hex digit", ":0200000012G4B8\n" + end,
         "line 1 character 12 ('G') is not a hexadecimal digit", ""},
        {"odd digits", ":020000001234B\n" + end, "line 1 has an odd number of hexadecimal digits",
         ""},
        {"no colon", "020000001234B8\n" + end, "line 1 does not start with ':'", ""},
        {"too short", ":0000\n" + end, "line 1 is too short for a record", ""},
        {"length", ":030000001234B7\n" + end, "line 1 announces 3 data bytes but holds 2", ""},
        {"type", ":00000006FA\n" + end, "line 1: record type 06 is not an Intel HEX record type",
         ""},
        {"linear address above 64 KiB", ":020000040001F9\n:020000001234B8\n" + end,
         "line 1: extended address record (type 04) moves the data to 0x10000, above 64 KiB", ""},
        {"segment address above 64 KiB", ":020000021000EC\n:020000001234B8\n" + end,
         "line 1: extended address record (type 02) moves the data to 0x10000, above 64 KiB", ""},
        {"end record with data", ":01000001AA54\n", "line 1: an end-of-file record carries no data",
         ""},
        {"cut short", ":020000001234B8\n", "ends after line 1 without the end-of-file record", ""},
        {"beyond 60 KiB", ":020000020F00ED\n:020000001234B8\n" + end,
         "line 2: data at 0x0F000-0x0F001 lies beyond the 60 KiB image", ""},
        {"longer than any record", ":" + std::string(600, '0') + "\n" + end,
         "line 1 is longer than any record", ""},
        // The longest record there is: 255 data bytes, 521 characters, with either line end.
        {"the longest record", longest + "\n" + end, "", std::string(255, '\0')},
        {"the longest record, CRLF", longest + "\r\n" + end, "", std::string(255, '\0')},
        {"one character more", longest + "0\n" + end, "line 1 is longer than any record", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path hex = dir / "fw.hex";
        const fs::path binary = dir / "fw.bin";
        // Both files are truncated and rewritten for each case, so a kept "earlier image" comes
        // from this case's failure and not from a previous case.
        std::ofstream(hex, std::ios::binary | std::ios::trunc) << c.hex;
        std::ofstream(binary, std::ios::binary | std::ios::trunc) << "earlier image";

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = RunHexConvertCommand(text::FromUtf8(hex.string()));
        const std::string error = testing::internal::GetCapturedStderr();
        // Standard output is read only to end its capture; the first test checks its text.
        testing::internal::GetCapturedStdout();

        if (c.errorHas.empty()) {
            EXPECT_EQ(status, 0) << error;
            EXPECT_EQ(ReadBytes(binary), c.binary);
        } else {
            EXPECT_EQ(status, 1);
            // The message begins with the HEX file's path and ": ", followed by the line and the
            // reason.
            EXPECT_NE(error.find(hex.string() + ": " + c.errorHas), std::string::npos) << error;
            EXPECT_EQ(ReadBytes(binary), "earlier image");
        }
        // Nothing but the two files: no temporary file is left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    }
    fs::remove_all(dir);
}

}  // namespace

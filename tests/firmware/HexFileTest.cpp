/*
 * Pins down the lenient HEX reading behind ConvertHexToBin and ReadHexFile: where records land in
 * the binary image, what is ignored, and what is refused as larger than 60K. It also checks how
 * BinaryFileName places the binary file beside the HEX file. A failure is reported as one message
 * box on a RecordingWindow, which records each box, or on standard error when no window is given.
 * A failed conversion must leave an earlier binary file as it was and no temporary file behind.
 * Each fixture test runs in a folder made by mkdtemp in SetUp and removed in TearDown.
 */
#include <gtest/gtest.h>

#include <cstdlib>  // mkdtemp
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "firmware/HexFile.h"
#include "platform/text/Text.h"
#include "support/RecordingWindow.h"

namespace {

namespace fs = std::filesystem;

// Texts that the conversion appends to the HEX file's path in its messages; they are compared
// whole.
constexpr std::u16string_view NotFound = u"不存在！";
constexpr std::u16string_view TooLargeMessage = u"對應目標文件超過60K！";

// Converts a path to the UTF-16 form the conversion functions take.
std::u16string Wide(const fs::path& path) {
    return text::FromUtf8(path.string());
}

void WriteFile(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An expected binary file: size bytes of 0x00 with the given runs written over them.
std::vector<uint8_t> Image(size_t size,
                           std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> runs) {
    // Each run must fit within size bytes, because std::copy does no bounds check. For example,
    // Image(0x104, {{0x100, {DE AD BE EF}}}) is 256 zeros followed by those four bytes.
    std::vector<uint8_t> image(size, 0x00);
    for (const auto& [address, bytes] : runs) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<ptrdiff_t>(address));
    }
    return image;
}

// Lists paths relative to root, folders included, so a stray temporary file or a misplaced binary
// shows up as an extra entry.
std::set<fs::path> FilesUnder(const fs::path& root) {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        files.insert(fs::relative(entry.path(), root));
    }
    return files;
}

class HexFileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "hexfile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Requires exactly one box, whose text is the path followed by what, with caption Error, an OK
    // button and the error icon.
    void ExpectOneMessage(const RecordingWindow& window, const fs::path& hexPath,
                          std::u16string_view what) {
        const auto boxes = window.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, Wide(hexPath) + std::u16string(what));
        EXPECT_EQ(boxes[0].caption, u"Error");
        EXPECT_EQ(boxes[0].flags, dialog::MB_OK | dialog::MB_ICONERROR);
    }

    fs::path m_dir;
};

// A line of 268 characters: 128 data bytes announced, the line cut after 255 characters.
// Pairs 0-122 fit; the cut-off tail "0010200005A7\n" comes back as a record of its own
// that writes 0x5A at 0x0200.
std::string LongLine() {
    // Count 0x80 (128 bytes) at address 0000: these 9 characters plus 123 digit pairs make 255,
    // the point where the line is cut.
    std::string line = ":80000000";
    static const char digits[] = "0123456789ABCDEF";
    // Pair i holds the byte i as two upper-case digits; i >> 4 picks the high one and i & 15 the
    // low one.
    for (int i = 0; i < 123; ++i) {
        line += digits[i >> 4];
        line += digits[i & 15];
    }
    return line + "0010200005" + "A7\n";
}

// The image is 0x201 long because the tail record's byte at 0x200 is the highest one written.
std::vector<uint8_t> LongLineImage() {
    std::vector<uint8_t> image = Image(0x201, {{0x200, {0x5A}}});
    for (uint8_t i = 0; i < 123; ++i) image[i] = i;  // 123-127 announced, beyond the cut: 0
    return image;
}

TEST_F(HexFileTest, ConvertsRecordsTheWayTheLineToolDid) {
    struct Case {
        const char* name;
        std::string hex;
        std::vector<uint8_t> bin;
        std::u16string_view message;  // after the path; empty: no message box
    };
    // Checksums and record types are not checked. A type 04 record is data at its address field,
    // and only an exact upper-case ":00000001FF" line ends the reading. A record at 0xF000 or
    // above, even one without data, is refused, and so is one whose data passes 0xEFFF (0xEFF8 +
    // 16 ends at 0xF008). In "X021x0000ABC" the first character is skipped, the address "1x00"
    // reads as 0x1, and the data AB and "C" give 0xAB and 0x0C at 1 and 2.
    const std::vector<Case> cases = {
        {"records at 0x0100 leave 256 leading zeros",
         ":04010000DEADBEEFC4\n:00000001FF\n",
         Image(0x104, {{0x100, {0xDE, 0xAD, 0xBE, 0xEF}}}),
         {}},
        {"gaps stay zero, a later record overwrites, lower-case digits",
         ":0400000011223344EE\n:02000200aabb00\n:01001000CC00\n:00000001FF\n",
         Image(0x11, {{0, {0x11, 0x22, 0xAA, 0xBB}}, {0x10, {0xCC}}}),
         {}},
        {"a record ending at 0xEFFF fills the whole 60K",
         ":10EFF00000112233445566778899AABBCCDDEEFF00\n:00000001FF\n",
         Image(0xF000, {{0xEFF0,
                         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                          0xCC, 0xDD, 0xEE, 0xFF}}}),
         {}},
        {"a record at 0xF000 without data",
         ":0100000042BD\n:00F0000010\n:00000001FF\n",
         {},
         TooLargeMessage},
        {"16 bytes from 8 below 0xF000",
         ":0100000042BD\n:10EFF80000112233445566778899AABBCCDDEEFF00\n",
         {},
         TooLargeMessage},
        {"lower-case ff and a trailing blank are no end record",
         ":00000001ff\n:00000001FF \n:0100000042BD\n",
         Image(1, {{0, {0x42}}}),
         {}},
        {"an end record without line feed is the last line",
         ":0100000042BD\n:00000001FF",
         Image(1, {{0, {0x42}}}),
         {}},
        {"lines after the end record are not read",
         ":0100000042BD\n:00000001FF\n:0100000055AA\n:00F0000010\n",
         Image(1, {{0, {0x42}}}),
         {}},
        {"a wrong checksum is accepted", ":02000000123400\n", Image(2, {{0, {0x12, 0x34}}}), {}},
        {"an extended address record is data at its address field",
         ":020000040000FA\n",
         Image(2, {}),
         {}},
        {"only an end record", ":00000001FF\n", {}, {}},
        {"a record without data does not lengthen the image",
         ":0100000042BD\n:00200001DF\n",
         Image(1, {{0, {0x42}}}),
         {}},
        {"an empty file", "", {}, {}},
        {"fields read up to their first non-digit; first character not examined",
         "\nX021x0000ABC\n",
         Image(3, {{1, {0xAB, 0x0C}}}),
         {}},
        {"pairs beyond a short line are 0x00, not the previous line's",
         ":04001000AABBCCDD00\n:04001000AB\n",
         Image(0x14, {{0x10, {0xAB}}}),
         {}},
        {"a line over 255 characters is cut and its tail read as the next line",
         LongLine(),
         LongLineImage(),
         {}},
        {"CR LF line ends",
         ":020000001122CB\r\n:00000001FF\r\n:0100000099AA\r\n",
         Image(2, {{0, {0x11, 0x22}}}),
         {}},
    };

    const fs::path hexPath = m_dir / "fw.hex";
    const fs::path binPath = m_dir / "fw.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(hexPath, c.hex);
        WriteFile(binPath, "output of an earlier conversion");
        RecordingWindow window;

        // The return value is not used here; the binary file and the message boxes show the
        // outcome.
        ConvertHexToBin(Wide(hexPath), &window);

        // A failed conversion leaves the earlier binary file as it was.
        const std::string earlier = "output of an earlier conversion";
        EXPECT_EQ(ReadBytes(binPath), c.message.empty()
                                          ? c.bin
                                          : std::vector<uint8_t>(earlier.begin(), earlier.end()));
        if (c.message.empty()) {
            EXPECT_TRUE(window.MessageBoxes().empty());
        } else {
            ExpectOneMessage(window, hexPath, c.message);
        }
    }
}

// A failed conversion must not destroy a good binary file from an earlier one, nor leave a
// temporary file behind.
TEST_F(HexFileTest, MissingHexFileLeavesTheBinaryFileAsItWasAndSaysSo) {
    // The HEX file is never created; only its binary file exists beforehand.
    const fs::path hexPath = m_dir / "gone.hex";
    WriteFile(m_dir / "gone.bin", "output of an earlier conversion");
    RecordingWindow window;

    ConvertHexToBin(Wide(hexPath), &window);

    ExpectOneMessage(window, hexPath, NotFound);
    const std::string earlier = "output of an earlier conversion";
    EXPECT_EQ(ReadBytes(m_dir / "gone.bin"), std::vector<uint8_t>(earlier.begin(), earlier.end()));
    // Exactly one entry may remain, so a temporary output left by the failed run would show up
    // here.
    EXPECT_EQ(FilesUnder(m_dir), std::set<fs::path>{"gone.bin"});
}

TEST_F(HexFileTest, WithoutAWindowTheMessageGoesToStandardError) {
    const fs::path hexPath = m_dir / "gone.hex";
    testing::internal::CaptureStderr();
    // With a null window, the same path-and-message text goes to standard error as UTF-8.
    ConvertHexToBin(Wide(hexPath), nullptr);
    const std::string printed = testing::internal::GetCapturedStderr();

    EXPECT_NE(printed.find(text::ToUtf8(Wide(hexPath) + std::u16string(NotFound))),
              std::string::npos)
        << printed;
    EXPECT_FALSE(fs::exists(m_dir / "gone.bin"));  // no binary file is made for a failure
}

TEST_F(HexFileTest, BinaryFileThatCannotBeCreatedStopsBeforeReading) {
    // Both cases fail at creating the binary file: the first because its folder does not exist,
    // the second because a folder holds the name.
    fs::create_directory(m_dir / "fw.bin");  // the binary's name is taken by a folder
    WriteFile(m_dir / "fw.hex", ":0100000042BD\n");
    const fs::path cases[] = {m_dir / "no-such-folder" / "fw.hex", m_dir / "fw.hex"};
    for (const fs::path& hexPath : cases) {
        SCOPED_TRACE(hexPath);
        RecordingWindow window;
        ConvertHexToBin(Wide(hexPath), &window);
        // Not even the missing HEX file is reported: it was never opened.
        EXPECT_TRUE(window.MessageBoxes().empty());
    }
    // The conversion made no folder for its output on the way.
    EXPECT_FALSE(fs::exists(m_dir / "no-such-folder"));
    EXPECT_TRUE(fs::is_directory(m_dir / "fw.bin"));
}

TEST_F(HexFileTest, AChosenBinaryFileIsNeverItsOwnOutput) {
    const std::string contents = ":0100000042BD\n";
    WriteFile(m_dir / "keep.bin", contents);
    fs::create_symlink(m_dir / "keep.bin", m_dir / "keep.hex");  // keep.hex's output is keep.bin
    // Both names lead to keep.bin as input and output. The conversion returns false without a
    // message box, and the file keeps its bytes.
    for (const fs::path& chosen : {m_dir / "keep.bin", m_dir / "keep.hex"}) {
        SCOPED_TRACE(chosen);
        RecordingWindow window;
        EXPECT_FALSE(ConvertHexToBin(Wide(chosen), &window));
        EXPECT_TRUE(window.MessageBoxes().empty());
        EXPECT_EQ(ReadBytes(m_dir / "keep.bin"), std::vector<uint8_t>(contents.begin(), contents.end()));
    }
}

TEST_F(HexFileTest, ReadHexFileDeliversOnlyWhenConverted) {
    // fw.hex writes 12 34 at 0x10, so the delivered length is 0x12; big.hex has a record at
    // 0xF000, which is too large.
    WriteFile(m_dir / "fw.hex", ":0200100012349A\n");
    WriteFile(m_dir / "big.hex", ":00F0000010\n");
    fs::create_directory(m_dir / "folder.hex");
    struct Case {
        std::u16string path;
        HexResult result;
        size_t length;
        std::u16string_view message;
    };
    const std::u16string hexPath = Wide(m_dir / "fw.hex");
    const Case cases[] = {
        {hexPath, Converted, 0x12, {}},
        {Wide(m_dir / "big.hex"), TooLarge, 777, TooLargeMessage},
        // A folder opens on Linux and fails on its first read; nothing half-read is delivered.
        {Wide(m_dir / "folder.hex"), OpenFailed, 777, NotFound},
        // The NUL would cut the path to fw.hex, a file that exists: it must not be opened.
        {hexPath + std::u16string(1, u'\0') + u"x", OpenFailed, 777, NotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::ToUtf8(c.path));
        // Filling the buffer with 0xEE and presetting length to 777 shows whether the result or
        // the length was left untouched or copied from the caller's buffer.
        std::vector<uint8_t> result(HexWorkImageSize, 0xEE);
        size_t length = 777;
        RecordingWindow window;

        EXPECT_EQ(ReadHexFile(c.path, result, length, &window), c.result);

        // On every failure the length stays at 777, so nothing counts as delivered unless the file
        // converted.
        EXPECT_EQ(length, c.length);
        const auto boxes = window.MessageBoxes();
        ASSERT_EQ(boxes.size(), c.message.empty() ? 0u : 1u);
        if (!c.message.empty()) {
            EXPECT_EQ(boxes[0].text, c.path + std::u16string(c.message));
        }
        if (c.result == Converted) {
            EXPECT_EQ(result[0x0F], 0x00);  // below the lowest address: from the zeroed work image
            EXPECT_EQ(result[0x10], 0x12);
            EXPECT_EQ(result[0x11], 0x34);
        }
    }
}

// Only a "." after the last "/" starts an extension. An upper-case .HEX is replaced as well, a
// trailing "." gains "bin", and a name without any extension gets ".bin" appended.
TEST(BinaryFileNameTest, ReplacesOnlyTheExtensionOfTheFileName) {
    const std::pair<std::u16string_view, std::u16string_view> cases[] = {
        {u"mouse.hex", u"mouse.bin"},
        {u"/line/fw/mouse.HEX", u"/line/fw/mouse.bin"},
        {u"/line/fw/mouse.v2.hex", u"/line/fw/mouse.v2.bin"},
        {u"/line/fw/mouse.", u"/line/fw/mouse.bin"},
        {u"/線/韌體.hex", u"/線/韌體.bin"},
        // The last "." in a folder name, or none at all: the binary still goes beside the file.
        {u"/line/fw.v2/image", u"/line/fw.v2/image.bin"},
        {u"./image", u"./image.bin"},
        {u"image", u"image.bin"},
    };
    for (const auto& [hexPath, expected] : cases) {
        EXPECT_EQ(BinaryFileName(hexPath), expected) << text::ToUtf8(hexPath);
    }
}

TEST_F(HexFileTest, BinaryFileGoesBesideAHexFileWithoutExtension) {
    const fs::path workDir = m_dir / "cwd";
    fs::create_directory(workDir);
    const fs::path previousDir = fs::current_path();
    // The working folder moves to an empty folder of its own, so a binary written relative to it
    // instead of beside the HEX file would appear under cwd.
    fs::current_path(workDir);

    for (const char* folder : {"fw.v2", "plain"}) {
        SCOPED_TRACE(folder);
        fs::create_directory(m_dir / folder);
        WriteFile(m_dir / folder / "image", ":0100000042BD\n");
        RecordingWindow window;

        ConvertHexToBin(Wide(m_dir / folder / "image"), &window);

        EXPECT_EQ(ReadBytes(m_dir / folder / "image.bin"), std::vector<uint8_t>{0x42});
    }
    // The working folder is restored before the check so later tests are unaffected. The expected
    // set shows cwd still empty and each image.bin beside its image.
    fs::current_path(previousDir);
    EXPECT_EQ(FilesUnder(m_dir),
              (std::set<fs::path>{"cwd", "fw.v2", "fw.v2/image", "fw.v2/image.bin", "plain",
                                  "plain/image", "plain/image.bin"}));
}

}  // namespace

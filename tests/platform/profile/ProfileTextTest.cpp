/*
 * Checks how profile bytes are read and rewritten. DetectEncoding picks the encoding from a
 * leading mark, and without one from whether the bytes are valid UTF-8, falling back to Gb18030.
 * FindProfileValue decodes the bytes and looks up a key in a section. A write is PlanProfileWrite
 * followed by ApplyProfileEdit on the same bytes. Each write case checks the exact bytes produced,
 * that the value reads back, and that writing the same value again leaves the file unchanged.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/profile/ProfileText.h"
#include "platform/text/Text.h"

using profile::ApplyProfileEdit;
using profile::DetectEncoding;
using profile::FindProfileValue;
using profile::PlanProfileWrite;
using profile::ProfileEncoding;

namespace {

// Builds a UTF-16 file image: the byte-order mark, then each code unit as two bytes in the chosen
// order. For example, u"A" (0x0041) gives FF FE 41 00 little-endian and FE FF 00 41 big-endian.
// Characters outside the BMP come through as their two surrogate units.
std::string Utf16(std::u16string_view text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t c : text) {
        // Splits the 16-bit unit into its two bytes, so both byte orders come from the same pair.
        const char low = static_cast<char>(c & 0xFF);
        const char high = static_cast<char>(c >> 8);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

std::string Le(std::u16string_view text) {
    return Utf16(text, false);
}
std::string Be(std::u16string_view text) {
    return Utf16(text, true);
}

// Code page 936 bytes of the texts the cases use.
const std::string Gu_Jian = "\xB9\xCC\xBC\xFE";  // 固件
const std::string Gong_Ju = "\xB9\xA4\xBE\xDF";  // 工具
const std::string Xin = "\xD0\xC2";              // 新

// The plan is made from before and applied to before, as one save of an unchanged file.
std::string Write(const std::string& before, std::u16string_view section, std::u16string_view key,
                  std::u16string_view value) {
    return ApplyProfileEdit(before, PlanProfileWrite(before, section, key, value));
}

// A leading mark decides the encoding. Without one, only input that is entirely valid UTF-8 stays
// Utf8, and the empty file counts as such. Overlong forms, a sequence cut off at the end and
// encoded surrogates all fall to Gb18030.
TEST(ProfileTextTest, EncodingIsDetectedAsWindowsDoes) {
    struct Case {
        const char* name;
        std::string bytes;
        ProfileEncoding expected;
    };
    const Case cases[] = {
        {"empty", "", ProfileEncoding::Utf8},
        {"ASCII", "[Device]\n", ProfileEncoding::Utf8},
        {"valid UTF-8 without a mark", "p=D:\\固件\n", ProfileEncoding::Utf8},
        {"UTF-8 mark", "\xEF\xBB\xBF[Device]\n", ProfileEncoding::Utf8Bom},
        {"UTF-16LE mark", Le(u"[D]"), ProfileEncoding::Utf16Le},
        {"UTF-16BE mark", Be(u"[D]"), ProfileEncoding::Utf16Be},
        {"code page 936", "p=D:\\" + Gu_Jian + "\n", ProfileEncoding::Gb18030},
        {"overlong UTF-8 is not UTF-8", "p=\xC0\xAF\n", ProfileEncoding::Gb18030},
        {"UTF-8 cut short at the end", "p=\xE5\x9B", ProfileEncoding::Gb18030},
        {"encoded surrogate is not UTF-8", "p=\xED\xA0\x80\n", ProfileEncoding::Gb18030},
    };
    // The case name is streamed so that a failure says which input broke.
    for (const Case& c : cases) EXPECT_EQ(DetectEncoding(c.bytes), c.expected) << c.name;
}

// Section and key match regardless of case, as the UTF-16LE case shows. Bytes that start no
// GB18030 character decode as U+FFFD and decoding goes on after them. CR, LF and CRLF each end a
// line. A header missing its ']' starts no section, so keys after it stay in the section before,
// or in none (nullopt).
TEST(ProfileTextTest, ReadsFilesAsWindowsWroteThem) {
    struct Case {
        const char* name;
        std::string bytes;
        const char16_t* section;
        const char16_t* key;
        std::optional<std::u16string> expected;
    };
    const Case cases[] = {
        {"code page 936 path", "[Firmware]\r\nISPPath=D:\\" + Gu_Jian + "\\isp.hex\r\n",
         u"Firmware", u"ISPPath", u"D:\\固件\\isp.hex"},
        {"GB18030 four-byte character", "[F]\nP=\x95\x32\x82\x36\n", u"F", u"P", u"𠀀"},
        {"byte no GB18030 sequence starts with",
         "[F]\nP=a\xFF"
         "b\n",
         u"F", u"P", u"a\uFFFDb"},
        {"lead byte before a blank is no character", "[F]\nP=\x81 x\xD0\xC2\n", u"F", u"P",
         u"\uFFFD x新"},
        {"valid UTF-8 without a mark", "[Firmware]\nISPPath=D:\\固件\\isp.hex\n", u"Firmware",
         u"ISPPath", u"D:\\固件\\isp.hex"},
        {"UTF-16BE with its mark", Be(u"[Device]\r\nSerial number=100\r\n"), u"Device",
         u"Serial number", u"100"},
        {"UTF-16LE with its mark", Le(u"[Device]\r\nsensor direct=2\r\n"), u"device",
         u"SENSOR DIRECT", u"2"},
        {"UTF-16 with an odd trailing byte", Le(u"[Device]\r\nk=7\r\n") + "\n", u"Device", u"k",
         u"7"},
        {"CR-only line ends", "[Device]\rSerial number=100\rsensor direct=3\r", u"Device",
         u"sensor direct", u"3"},
        {"mixed line ends", "[A]\r\nx=1\r[Device]\nk=2\r\n", u"Device", u"k", u"2"},
        {"a header without its bracket is ignored", "[Device]\nk=1\n[Firmware\nk2=2\n", u"Device",
         u"k2", u"2"},
        {"keys under a broken header are no section's", "[Device\nSerial number=5\n", u"Device",
         u"Serial number", std::nullopt},
        {"blank line is no key", "[D]\n\n   \nk = 1\n", u"D", u"k", u"1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindProfileValue(c.bytes, c.section, c.key), c.expected) << c.name;
    }
}

// The bytes around an edit must come out unchanged, so each case compares the whole file. New
// lines copy the file's line ends and encoding.
TEST(ProfileTextTest, WritesKeepTheFilesEncodingAndEveryUntouchedByte) {
    struct Case {
        const char* name;
        std::string before;
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
        std::string after;
    };
    const Case cases[] = {
        {"code page 936: other lines byte for byte, new text in its encoding",
         "[Firmware]\r\nISPPath=D:\\" + Gu_Jian + "\\isp.hex\r\nPath=x\r\n", u"Firmware", u"Path",
         u"D:\\工具\\新.hex",
         "[Firmware]\r\nISPPath=D:\\" + Gu_Jian + "\\isp.hex\r\nPath=D:\\" + Gong_Ju + "\\" + Xin +
             ".hex\r\n"},
        {"code page 936: a key added after the last one",
         "[Firmware]\nISPPath=" + Gu_Jian + "\n[Device]\nk=1\n", u"Firmware", u"CheckIsp", u"1",
         "[Firmware]\nISPPath=" + Gu_Jian + "\nCheckIsp=1\n[Device]\nk=1\n"},
        {"UTF-16BE stays UTF-16BE", Be(u"[Device]\r\nSerial number=5\r\n"), u"Device",
         u"Serial number", u"6", Be(u"[Device]\r\nSerial number=6\r\n")},
        {"UTF-16BE new section", Be(u"[Device]\r\nk=5\r\n"), u"Firmware", u"Path", u"工具",
         Be(u"[Device]\r\nk=5\r\n\r\n[Firmware]\r\nPath=工具\r\n")},
        {"UTF-16 odd trailing byte: new lines before it, aligned",
         Le(u"[Device]\r\nVID=1\r\n") + "\n", u"Device", u"Serial number", u"9",
         Le(u"[Device]\r\nVID=1\r\nSerial number=9\r\n") + "\n"},
        {"UTF-16 odd trailing byte after an unterminated line", Le(u"[Device]\r\nVID=1") + "\n",
         u"Firmware", u"Path", u"p",
         Le(u"[Device]\r\nVID=1\r\n\r\n[Firmware]\r\nPath=p\r\n") + "\n"},
        {"CR-only line ends: new lines end in CR too", "[Device]\rVID=1\r\r[Firmware]\rPath=a\r",
         u"Device", u"PID", u"2", "[Device]\rVID=1\rPID=2\r\r[Firmware]\rPath=a\r"},
        {"a lone CR at the end ends the line: nothing merges into it", "[Device]\nVID=1\r",
         u"Device", u"PID", u"2", "[Device]\nVID=1\rPID=2\n"},
        {"a lone CR at the end stays with its line when the value changes",
         "[Device]\nPID=2\nVID=1\r", u"Device", u"PID", u"3", "[Device]\nPID=3\nVID=1\r"},
        {"a header without its bracket gets a real one", "[Device\nSerial number=5\n", u"Device",
         u"Serial number", u"6", "[Device\nSerial number=5\n\n[Device]\nSerial number=6\n"},
        {"leading blanks of a value are not added to at each rewrite", "[D]\nk =   old\n", u"D",
         u"k", u"  new", "[D]\nk =  new\n"},
        {"blanks after '=' stay for a value without its own", "[D]\nk =   old\n", u"D", u"k",
         u"new", "[D]\nk =   new\n"},
    };
    for (const Case& c : cases) {
        const std::string after = Write(c.before, c.section, c.key, c.value);
        EXPECT_EQ(after, c.after) << c.name;
        // What was written reads back, and writing it again changes nothing.
        std::u16string expected(c.value);
        while (!expected.empty() && expected.front() == u' ') expected.erase(0, 1);
        EXPECT_EQ(FindProfileValue(after, c.section, c.key), expected) << c.name;
        // A second write of the same value must produce no edit; otherwise repeated saves would
        // keep changing the file.
        EXPECT_EQ(Write(after, c.section, c.key, c.value), after) << c.name;
    }
}

// The file ends in one stray byte after its UTF-16 text. Each save replaces a one-digit serial
// with another one-digit serial, so the size must stay the same. This only holds if new text is
// placed before the stray byte and nothing is duplicated or shifted.
TEST(ProfileTextTest, RepeatedSavesOfAUtf16FileWithAnOddByteDoNotGrowIt) {
    std::string file = Le(u"[Device]\r\nSerial number=1\r\n") + "\n";
    const size_t size = file.size();
    for (int serial = 2; serial <= 9; ++serial) {
        // Formats serial with %d, giving the one-character values "2" through "9".
        const std::u16string value = text::FormatText(u"%d", {static_cast<long long>(serial)});
        file = Write(file, u"Device", u"Serial number", value);
        ASSERT_EQ(FindProfileValue(file, u"Device", u"Serial number"), value);
    }
    EXPECT_EQ(file.size(), size);
}

}  // namespace

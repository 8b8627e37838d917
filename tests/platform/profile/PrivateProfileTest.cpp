#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "platform/profile/PrivateProfile.h"
#include "platform/text/Text.h"
#include "support/AsOperator.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using profile::GetPrivateProfileInt;
using profile::GetPrivateProfileString;
using profile::LastProfileError;
using profile::WritePrivateProfileString;

namespace {

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Utf16LeWithBom(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    for (const char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

class PrivateProfileTest : public ::testing::Test {
protected:
    void SetUp() override { m_file = m_dir / "config.ini"; }

    std::vector<std::string> DirectoryEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    TempDir m_temp;
    fs::path m_dir = m_temp.Path();
    fs::path m_file;
};

const char* const ReadSample =
    "; station settings\n"
    "top=outside any section\n"
    "[ Device ]\n"
    "Serial number = 100\n"
    "SERIAL NUMBER=999\n"
    "; VID=1\n"
    "sensor direct=  -5\n"
    "plus=+7\n"
    "empty=   \n"
    "letters=abc\n"
    "mixed=12x\n"
    "sign=-\n"
    "huge=99999999999\n"
    "tiny=-99999999999\n"
    "path=\t /opt/line 1/isp.hex  \n"
    "quoted=\"  padded  \"\n"
    "[device]\n"
    "later=1\n"
    "[Firmware]\r\n"
    "ISPPath=/x\r\n";

TEST_F(PrivateProfileTest, TextReads) {
    struct Case {
        const char16_t* section;
        const char16_t* key;
        const char16_t* defaultValue;
        size_t bufferChars;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"DEVICE", u"serial NUMBER", u"d", 260, u"100"},  // any case, first key wins
        {u"Device", u"path", u"d", 260, u"/opt/line 1/isp.hex"},
        {u"Device", u"path", u"d", 5, u"/opt"},  // the buffer keeps one unit for the terminator
        {u"Device", u"path", u"d", 1, u""},
        {u"Device", u"path", u"d", 0, u""},
        {u"Device", u"quoted", u"d", 260, u"  padded  "},
        {u"Device", u"empty", u"d", 260, u""},   // present but empty is not the default
        {u"Device", u"VID", u"d", 260, u"d"},    // a comment is no key
        {u"Device", u"later", u"d", 260, u"d"},  // only the first matching section counts
        {u"Device", u"top", u"d", 260, u"d"},
        {u"Device", u"missing", u"0001", 260, u"0001"},
        {u"Device", u"missing", u"0001", 3, u"00"},
        {u"Device", u"missing", u"dflt  ", 260, u"dflt"},
        {u"firmware", u"ispPATH", u"", 260, u"/x"},  // CRLF lines read the same
        {u"Nowhere", u"ISPPath", u"", 260, u""},
    };
    WriteBytes(m_file, ReadSample);
    for (const Case& c : cases) {
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.defaultValue, c.bufferChars, m_file),
                  c.expected)
            << text::ToUtf8(c.section) << "/" << text::ToUtf8(c.key) << " buffer " << c.bufferChars;
    }
}

TEST_F(PrivateProfileTest, IntegerReads) {
    struct Case {
        const char16_t* key;
        int expected;
    };
    const Case cases[] = {
        {u"serial number", 100},
        {u"sensor direct", -5},  // blanks before the sign
        {u"plus", 7},
        {u"empty", 42},  // empty value -> default
        {u"absent", 42},
        {u"letters", 0},
        {u"sign", 0},
        {u"mixed", 12},
        {u"huge", INT_MAX},  // saturates rather than wrapping
        {u"tiny", INT_MIN},
    };
    WriteBytes(m_file, ReadSample);
    for (const Case& c : cases) {
        EXPECT_EQ(GetPrivateProfileInt(u"Device", c.key, 42, m_file), c.expected)
            << text::ToUtf8(c.key);
    }
}

TEST_F(PrivateProfileTest, MissingFileOrFolderGivesDefaults) {
    EXPECT_EQ(GetPrivateProfileInt(u"Device", u"Serial number", 1, m_file), 1);
    EXPECT_EQ(GetPrivateProfileString(u"Firmware", u"ISPPath", u"", 260, m_file), u"");
    EXPECT_EQ(GetPrivateProfileInt(u"Device", u"Serial number", 1, m_dir), 1);
}

TEST_F(PrivateProfileTest, WritesKeepEverythingElse) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // nothing: the file does not exist yet
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
        std::string after;
    };
    const Case cases[] = {
        {"replace in place, spelling and spacing kept",
         "; top\n[Device]\nserial NUMBER = 5\nsensor direct=1\n", u"device", u"Serial number",
         u"100", "; top\n[Device]\nserial NUMBER = 100\nsensor direct=1\n"},
        {"replace with empty value", "[Firmware]\nPath = /a.hex\n", u"Firmware", u"Path", u"",
         "[Firmware]\nPath =\n"},
        {"only the first of duplicate keys", "[Device]\nVID=1\nvid=2\n", u"Device", u"VID", u"3",
         "[Device]\nVID=3\nvid=2\n"},
        {"append after the last key, before the gap and the next section's comment",
         "[Device]\nVID=1\n; old PID=9\nsensor direct=0\n\n; files\n[Firmware]\nPath=a\n",
         u"Device", u"PID", u"2",
         "[Device]\nVID=1\n; old PID=9\nsensor direct=0\nPID=2\n\n; files\n[Firmware]\nPath=a\n"},
        {"append to a section without keys", "[Firmware]\n\n[Device]\nVID=1\n", u"Firmware",
         u"Path", u"x", "[Firmware]\nPath=x\n\n[Device]\nVID=1\n"},
        {"append to an unterminated last line", "[Device]\nVID=1", u"Device", u"PID", u"2",
         "[Device]\nVID=1\nPID=2\n"},
        {"append a section after a blank line", "; top\n[Firmware]\nPath=a", u"Device",
         u"Serial number", u"7", "; top\n[Firmware]\nPath=a\n\n[Device]\nSerial number=7\n"},
        {"no second blank line before a new section", "[A]\nk=1\n\n", u"Device", u"k", u"7",
         "[A]\nk=1\n\n[Device]\nk=7\n"},
        {"the second of duplicate sections is not written", "[Device]\nVID=1\n[DEVICE]\nPID=9\n",
         u"Device", u"PID", u"2", "[Device]\nVID=1\nPID=2\n[DEVICE]\nPID=9\n"},
        {"empty file", "", u"Device", u"Serial number", u"7", "[Device]\nSerial number=7\n"},
        {"missing file is created as UTF-8", std::nullopt, u"Firmware", u"Path",
         u"/home/操作员/fw.hex", "[Firmware]\nPath=/home/操作员/fw.hex\n"},
        {"CRLF stays CRLF", "[Device]\r\nVID=1\r\n\r\n[Firmware]\r\nPath=a", u"Device", u"PID",
         u"2", "[Device]\r\nVID=1\r\nPID=2\r\n\r\n[Firmware]\r\nPath=a"},
        {"CRLF new section", "[Device]\r\nVID=1\r\n", u"Firmware", u"Path", u"b",
         "[Device]\r\nVID=1\r\n\r\n[Firmware]\r\nPath=b\r\n"},
        {"UTF-8 mark kept and not part of the first section",
         "\xEF\xBB\xBF[Device]\nSerial number=1\n", u"Device", u"Serial number", u"2",
         "\xEF\xBB\xBF[Device]\nSerial number=2\n"},
        // A path saved by a Chinese Windows station in its code page is not UTF-8.
        {"bytes that are not UTF-8 survive in other lines",
         "[Firmware]\nISPPath=D:\\\xB9\xA4\xBE\xDF.hex\n[Device]\nSerial number=1\n", u"Device",
         u"Serial number", u"17",
         "[Firmware]\nISPPath=D:\\\xB9\xA4\xBE\xDF.hex\n[Device]\nSerial number=17\n"},
    };
    for (const Case& c : cases) {
        fs::remove(m_file);
        if (c.before) WriteBytes(m_file, *c.before);
        EXPECT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, m_file)) << c.name;
        EXPECT_EQ(ReadBytes(m_file), c.after) << c.name;
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, u"?", 260, m_file), c.value) << c.name;
    }
}

TEST_F(PrivateProfileTest, Utf16FileIsReadAndWrittenBackAsUtf16) {
    WriteBytes(m_file, Utf16LeWithBom(u"[Device]\r\nSerial number=5\r\n"
                                      u"[Firmware]\r\nISPPath= C:\\工具\\isp.hex \r\n"));

    EXPECT_EQ(GetPrivateProfileInt(u"Device", u"Serial number", 1, m_file), 5);
    EXPECT_EQ(GetPrivateProfileString(u"Firmware", u"ISPPath", u"", 260, m_file),
              u"C:\\工具\\isp.hex");

    ASSERT_TRUE(WritePrivateProfileString(u"Device", u"Serial number", u"6", m_file));
    ASSERT_TRUE(WritePrivateProfileString(u"Device", u"sensor direct", u"2", m_file));
    ASSERT_TRUE(WritePrivateProfileString(u"Extra", u"Path", u"D:\\新\\fw.hex", m_file));
    EXPECT_EQ(ReadBytes(m_file),
              Utf16LeWithBom(u"[Device]\r\nSerial number=6\r\nsensor direct=2\r\n"
                             u"[Firmware]\r\nISPPath= C:\\工具\\isp.hex \r\n"
                             u"\r\n[Extra]\r\nPath=D:\\新\\fw.hex\r\n"));
}

TEST_F(PrivateProfileTest, RefusedWritesLeaveTheFileAlone) {
    struct Case {
        const char* name;
        std::u16string section;
        std::u16string key;
        std::u16string value;
    };
    // A line break in a chosen path would otherwise plant keys the next start reads.
    const Case cases[] = {
        {"line feed in value", u"Firmware", u"Path", u"/a\n[Device]\nSerial number=0"},
        {"carriage return in value", u"Firmware", u"Path", u"/a\rb"},
        {"NUL in value", u"Firmware", std::u16string(u"Path"), std::u16string(u"a\0b", 3)},
        {"equals sign in key", u"Firmware", u"Pa=th", u"x"},
        {"empty key", u"Firmware", u" ", u"x"},
        {"bracket in section", u"Firm]ware", u"Path", u"x"},
        {"line feed in section", u"Firm\nware", u"Path", u"x"},
    };
    const std::string before = "[Firmware]\nPath=/old.hex\n";
    WriteBytes(m_file, before);
    for (const Case& c : cases) {
        EXPECT_FALSE(WritePrivateProfileString(c.section, c.key, c.value, m_file)) << c.name;
        EXPECT_EQ(ReadBytes(m_file), before) << c.name;
    }
}

// A code page 936 file cannot hold every character the C library's converter leaves out
// (some private-use ones): the value is refused rather than stored with '?' in their place.
TEST_F(PrivateProfileTest, AValueTheFilesEncodingCannotHoldIsRefused) {
    const std::string before =
        "[Firmware]\nPath=D:\\\xb9\xcc\xbc\xfe\\isp.hex\n";  // D:\固件\isp.hex
    WriteBytes(m_file, before);
    EXPECT_FALSE(WritePrivateProfileString(u"Firmware", u"Path", u"D:\\\xE817.hex", m_file));
    EXPECT_EQ(ReadBytes(m_file), before);
    EXPECT_NE(LastProfileError().find("cannot hold"), std::string::npos) << LastProfileError();
    EXPECT_TRUE(WritePrivateProfileString(u"Firmware", u"Path", u"D:\\新.hex", m_file));
    EXPECT_EQ(GetPrivateProfileString(u"Firmware", u"Path", u"", 260, m_file), u"D:\\新.hex");
}

TEST_F(PrivateProfileTest, FailedWriteLeavesTheOldFileWhole) {
    // Root ignores permission bits, so the failure comes from the file size limit: the new
    // contents cannot be written out in full, exactly like a full disk.
    const std::string before = "[Device]\nSerial number=5\n; " + std::string(200, 'x') + "\n";
    WriteBytes(m_file, before);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WritePrivateProfileString(u"Device", u"Serial number", u"6", m_file);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadBytes(m_file), before);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"config.ini"});  // no temp left
}

TEST_F(PrivateProfileTest, WritesThatCannotHappenFail) {
    // A missing folder is not created, and a folder in the file's place is not replaced.
    EXPECT_FALSE(WritePrivateProfileString(u"Device", u"k", u"1", m_dir / "no" / "config.ini"));
    fs::create_directory(m_file);
    EXPECT_FALSE(WritePrivateProfileString(u"Device", u"k", u"1", m_file));
    EXPECT_TRUE(fs::is_directory(m_file));
}

TEST_F(PrivateProfileTest, FilesThatAreNoRegularFilesAreNeitherOpenedNorReplaced) {
    // A FIFO would block the start until a writer came; /dev/zero would never end.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    };
    for (const Case& c : cases) {
        const fs::path file = m_dir / c.name;
        c.make(file);
        const std::string reason = file.string() + ": not a regular file";
        EXPECT_EQ(GetPrivateProfileInt(u"Device", u"Serial number", 7, file), 7) << c.name;
        EXPECT_EQ(LastProfileError(), reason) << c.name;
        EXPECT_EQ(GetPrivateProfileString(u"Device", u"k", u"d", 260, file), u"d") << c.name;
        EXPECT_EQ(LastProfileError(), reason) << c.name;
        EXPECT_FALSE(WritePrivateProfileString(u"Device", u"k", u"1", file)) << c.name;
        EXPECT_EQ(LastProfileError(), reason) << c.name;
        EXPECT_FALSE(fs::is_regular_file(file)) << c.name;
    }
}

TEST_F(PrivateProfileTest, EveryCallClearsTheReasonAndAMissingFileIsNoFailure) {
    const fs::path fifo = m_dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    GetPrivateProfileInt(u"Device", u"k", 0, fifo);
    ASSERT_FALSE(LastProfileError().empty());
    EXPECT_EQ(GetPrivateProfileInt(u"Device", u"k", 5, m_file), 5);  // missing
    EXPECT_EQ(LastProfileError(), "");
    GetPrivateProfileInt(u"Device", u"k", 0, fifo);
    EXPECT_TRUE(WritePrivateProfileString(u"Device", u"k", u"1", m_file));
    EXPECT_EQ(LastProfileError(), "");
    // The reason belongs to the thread that made the call.
    std::thread([&] { GetPrivateProfileInt(u"Device", u"k", 0, fifo); }).join();
    EXPECT_EQ(LastProfileError(), "");
}

TEST_F(PrivateProfileTest, PermissionsAreObeyedAndSaidWhy) {
    fs::permissions(m_dir, fs::perms(0777));
    const std::string before = "[Device]\nSerial number=5\n";
    const std::string denied = m_file.string() + ": Permission denied";
    auto writeResult = [this] {
        const bool ok = WritePrivateProfileString(u"Device", u"Serial number", u"6", m_file);
        return std::string(ok ? "written" : "refused") + "|" + LastProfileError();
    };

    // Read-only: left exactly as it is, even though the folder would allow a rename over it.
    WriteBytes(m_file, before);
    fs::permissions(m_file, fs::perms(0444));
    EXPECT_EQ(AsOperator(writeResult), "refused|" + denied);
    EXPECT_EQ(ReadBytes(m_file), before);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"config.ini"});

    // Unreadable: defaults with the reason, and no write that would lose the other keys.
    fs::permissions(m_file, fs::perms(0222));
    EXPECT_EQ(AsOperator([this] {
                  const int serial = GetPrivateProfileInt(u"Device", u"Serial number", 1, m_file);
                  return std::to_string(serial) + "|" + LastProfileError();
              }),
              "1|" + denied);
    EXPECT_EQ(AsOperator(writeResult), "refused|" + denied);
    EXPECT_EQ(ReadBytes(m_file), before);

    // Missing, in a folder we may not write.
    fs::remove(m_file);
    fs::permissions(m_dir, fs::perms(0755));
    EXPECT_EQ(AsOperator(writeResult), "refused|" + denied);
    EXPECT_FALSE(fs::exists(m_file));
}

TEST_F(PrivateProfileTest, ReplacementKeepsPermissionsAndLinks) {
    const fs::path shared = m_dir / "shared.ini";
    WriteBytes(shared, "[Device]\nSerial number=5\n");
    ::chmod(shared.c_str(), 0640);
    fs::create_symlink(shared, m_file);

    ASSERT_TRUE(WritePrivateProfileString(u"Device", u"Serial number", u"6", m_file));
    EXPECT_TRUE(fs::is_symlink(m_file));
    EXPECT_EQ(ReadBytes(shared), "[Device]\nSerial number=6\n");
    struct stat info {};
    ASSERT_EQ(::stat(shared.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(PrivateProfileTest, AWritableFileInAFolderTheWriterCannotWriteIsStillSaved) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    fs::permissions(m_dir, fs::perms(0755));
    WriteBytes(m_file, "; station settings\n[Device]\nSerial number=5\n");
    fs::permissions(m_file, fs::perms(0666));
    const pid_t child = ::fork();
    if (child == 0) {
        // An operator account: may write config.ini, but not create files beside it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        ::_exit(WritePrivateProfileString(u"Device", u"Serial number", u"21", m_file) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(m_file), "; station settings\n[Device]\nSerial number=21\n");
}

TEST_F(PrivateProfileTest, ASaveKilledMidwayLeavesAWholeFileAndItsTempGoesAtTheNextSave) {
    const std::string comment = "; " + std::string(100000, 'x') + "\n";
    WriteBytes(m_file, "[Device]\nSerial number=0\nsensor direct=2\n" + comment);
    // A process killed while it saves, at a point that differs from run to run.
    for (int delayMs : {0, 1, 3}) {
        const pid_t child = ::fork();
        if (child == 0) {
            for (int serial = 1;; ++serial) {
                WritePrivateProfileString(u"Device", u"Serial number",
                                          text::FormatText(u"%d", {static_cast<long long>(serial)}),
                                          m_file);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs + 5));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        EXPECT_GE(GetPrivateProfileInt(u"Device", u"Serial number", -1, m_file), 0) << delayMs;
        EXPECT_EQ(GetPrivateProfileInt(u"Device", u"sensor direct", -1, m_file), 2) << delayMs;
    }

    // Leftovers of dead saves go; a live process's temp file, other names and a folder of
    // the same pattern stay.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string deadTemp = ".config.ini.tmp-" + std::to_string(dead) + "-4";
    const std::string liveTemp = ".config.ini.tmp-" + std::to_string(::getppid()) + "-0";
    const std::string otherFile = ".other.ini.tmp-" + std::to_string(dead) + "-0";
    const std::string oddName = ".config.ini.tmp-" + std::to_string(dead) + "-x";
    const std::string folder = ".config.ini.tmp-" + std::to_string(dead) + "-5";
    for (const std::string& name : {deadTemp, liveTemp, otherFile, oddName}) {
        WriteBytes(m_dir / name, "partial");
    }
    fs::create_directory(m_dir / folder);
    ASSERT_TRUE(WritePrivateProfileString(u"Device", u"Serial number", u"77", m_file));
    std::vector<std::string> expected = {"config.ini", liveTemp, otherFile, oddName, folder};
    std::vector<std::string> names = DirectoryEntries();
    std::sort(expected.begin(), expected.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);
}

TEST_F(PrivateProfileTest, ConcurrentWritersLoseNoKey) {
    // The serial number may be saved from one thread while another stores the settings.
    constexpr int Writers = 4;
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([this, w] {
            const std::u16string key = u"key" + std::u16string(1, static_cast<char16_t>(u'0' + w));
            for (int round = 0; round < 20; ++round) {
                const std::u16string value =
                    text::FormatText(u"%d", {static_cast<long long>(round)});
                WritePrivateProfileString(u"Device", key, value, m_file);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int w = 0; w < Writers; ++w) {
        const std::u16string key = u"key" + std::u16string(1, static_cast<char16_t>(u'0' + w));
        EXPECT_EQ(GetPrivateProfileInt(u"Device", key, -1, m_file), 19) << w;
    }
}

}  // namespace

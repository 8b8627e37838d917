/*
 * Checks where the configuration file lives and how it is written. It covers the default path
 * beside the executable and the override, and which folder holds the file for installed, portable,
 * missing or unwritable program folders. It also checks that SaveSerialNumber rewrites only the
 * serial number and that the override may change while another thread saves. SetUp points the
 * override at config.ini inside a fresh temporary folder, and TearDown clears it again, so every
 * test begins with the override set and ends without it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "firmware/ConfigFile.h"
#include "support/AsOperator.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes so CR LF line ends survive the comparison; a file that cannot
// be opened reads as an empty string.
std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_file = m_dir / "config.ini";
        SetConfigFilePathOverride(m_file);
    }
    // An empty path clears the override, which is how the first test reaches the default path
    // again.
    void TearDown() override { SetConfigFilePathOverride({}); }

    TempDir m_temp;
    // Members are built in declaration order, so m_temp already exists here; moving this line
    // above m_temp would read the path of a folder not yet made.
    fs::path m_dir = m_temp.Path();
    fs::path m_file;
};

TEST_F(ConfigFileTest, PathIsBesideTheExecutableUnlessOverridden) {
    EXPECT_EQ(ConfigFilePath(), m_file);
    SetConfigFilePathOverride({});
    const fs::path programFolder = fs::read_symlink("/proc/self/exe").parent_path();
    // The default path is only checked where the program's folder is writable, because an
    // unwritable program folder sends the file to the station folder instead, as the next test
    // shows.
    if (::access(programFolder.c_str(), W_OK) != 0)
        GTEST_SKIP() << "the build tree is not ours to write";
    EXPECT_EQ(ConfigFilePath(), programFolder / "config.ini");
}

// Decided with the operator's rights: root writes every folder, so as root a folder whose
// config.ini alone is writable would look like any writable folder.
TEST_F(ConfigFileTest, InstalledOrUnwritableProgramKeepsItsStateInTheStationFolder) {
    const fs::path station = m_dir / "station";
    const fs::path elsewhere = m_dir / "elsewhere";  // another installed folder
    const fs::path portable = m_dir / "portable";
    const fs::path locked = m_dir / "locked";
    const fs::path lockedWithFile = m_dir / "locked-with-file";
    for (const fs::path& folder : {station, elsewhere, portable, locked, lockedWithFile}) {
        fs::create_directory(folder);
    }
    std::ofstream(lockedWithFile / "config.ini") << "[Device]\n";
    // m_dir gets 0755 and portable gets 0777 so that each folder's own mode bits decide
    // writability. locked and locked-with-file get 0555, which leaves only the latter's config.ini
    // (0666) writable.
    fs::permissions(m_dir, fs::perms(0755));
    fs::permissions(portable, fs::perms(0777));
    fs::permissions(lockedWithFile / "config.ini", fs::perms(0666));
    fs::permissions(locked, fs::perms(0555));
    fs::permissions(lockedWithFile, fs::perms(0555));

    struct Case {
        const char* name;
        fs::path program;
        fs::path installed;
        fs::path expected;
    };
    // Each case gives the program folder, the installed folder and the expected folder. The case
    // that names portable through "." still reaches the station folder, so the two folders are
    // compared as folders and not as spellings.
    const Case cases[] = {
        {"installed, even where the folder is writable", portable, portable, station},
        {"installed, named another way", m_dir / "." / "portable", portable, station},
        {"a build tree or portable copy", portable, elsewhere, portable},
        {"a folder only its config.ini may be written in", lockedWithFile, elsewhere,
         lockedWithFile},
        {"a folder that is gone", m_dir / "missing", elsewhere, station},
        {"a folder the operator cannot write", locked, elsewhere, station},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            AsOperator([&] { return ConfigFolderFor(c.program, c.installed, station).string(); }),
            c.expected.string())
            << c.name;
    }
    // Write rights are given back so that the entries inside the two locked folders can be deleted
    // afterwards.
    fs::permissions(locked, fs::perms::owner_all);
    fs::permissions(lockedWithFile, fs::perms::owner_all);
}

TEST_F(ConfigFileTest, SaveSerialNumberWritesDecimalAndKeepsTheRest) {
    struct Case {
        std::optional<std::string> before;  // nothing: no file yet
        int32_t serial;
        std::string after;
    };
    // Uses CR LF line ends and puts the [Device] section last. The cases show the serial line
    // replaced in place, keeping its own lower-case key and line end, or appended with CR LF after
    // the last key.
    const std::string settings =
        "[Firmware]\r\nPath=C:\\fw.hex\r\nCheckIsp=1\r\n[Device]\r\nVID=9354\r\n";
    // 0x1FFFF is written as 131071, -1 keeps its sign and INT32_MAX needs all ten digits. Where no
    // file exists, one is made with LF line ends and a single [Device] section.
    const Case cases[] = {
        {std::nullopt, 17, "[Device]\nSerial number=17\n"},
        {settings + "serial number=0001\r\nsensor direct=2\r\n", 100,
         settings + "serial number=100\r\nsensor direct=2\r\n"},
        {settings, 0x1FFFF, settings + "Serial number=131071\r\n"},  // decimal, not hex
        {settings, -1, settings + "Serial number=-1\r\n"},
        {settings, INT32_MAX, settings + "Serial number=2147483647\r\n"},
    };
    for (const Case& c : cases) {
        // Each case starts from its own file, or from none, so an earlier case cannot leave a
        // serial line behind.
        fs::remove(m_file);
        if (c.before) std::ofstream(m_file, std::ios::binary) << *c.before;
        EXPECT_TRUE(SaveSerialNumber(c.serial)) << c.serial;
        EXPECT_EQ(ReadBytes(m_file), c.after) << c.serial;
    }
}

TEST_F(ConfigFileTest, SaveSerialNumberReportsAFailedWrite) {
    SetConfigFilePathOverride(m_dir / "missing-folder" / "config.ini");
    EXPECT_FALSE(SaveSerialNumber(5));
}

TEST_F(ConfigFileTest, OverrideMayChangeWhileAWorkerSaves) {
    // Run under ThreadSanitizer this shows the path is never read half-changed.
    std::thread saver([] {
        // These results go unchecked, since each save lands in whichever file the override names
        // at that moment.
        for (int i = 0; i < 50; ++i) SaveSerialNumber(i);
    });
    for (int i = 0; i < 50; ++i) {
        SetConfigFilePathOverride(i % 2 ? m_dir / "a.ini" : m_dir / "b.ini");
    }
    saver.join();
    // The worker's first saves may already have reached m_file before the first switch. The
    // expectation holds either way, because an existing Serial number line is replaced.
    SetConfigFilePathOverride(m_file);
    EXPECT_TRUE(SaveSerialNumber(7));
    EXPECT_EQ(ReadBytes(m_file), "[Device]\nSerial number=7\n");
}

}  // namespace

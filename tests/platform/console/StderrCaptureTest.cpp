// Standard error while the terminal panel is drawn: taken off the terminal, shown as lines,
// and given back afterwards; passed on at once when it is a file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/console/StderrCapture.h"
#include "support/TempDir.h"

namespace {

// Points file descriptor 2 at fd for the life of the object.
class StderrAt {
public:
    explicit StderrAt(int fd) : m_saved(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(fd, STDERR_FILENO);
    }
    ~StderrAt() {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
};

std::string ReadAvailable(int fd) {
    std::string out;
    char chunk[512];
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, 200) > 0) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

TEST(StderrCapture, ATerminalSeesNothingUntilThePanelHasClosed) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    {
        StderrAt atTerminal(terminal);
        console::StderrCapture capture;
        ASSERT_TRUE(capture.Start());
        std::fprintf(stderr, "mptool: record unavailable\nsecond ");
        std::fprintf(stderr, "line\nunfinished");
        EXPECT_EQ(capture.TakeLines(),
                  (std::vector<std::string>{"mptool: record unavailable", "second line"}));
        EXPECT_TRUE(capture.TakeLines().empty());
        EXPECT_EQ(ReadAvailable(master), "") << "a line reached the terminal over the panel";
        capture.Stop();
        const std::string shown = ReadAvailable(master);
        EXPECT_NE(shown.find("mptool: record unavailable"), std::string::npos) << shown;
        EXPECT_NE(shown.find("second line"), std::string::npos) << shown;
        EXPECT_NE(shown.find("unfinished"), std::string::npos) << shown;
        std::fprintf(stderr, "after\n");  // standard error is the terminal again
        EXPECT_NE(ReadAvailable(master).find("after"), std::string::npos);
    }
    ::close(terminal);
    ::close(master);
}

TEST(StderrCapture, AFileGetsEachLineAtOnceAndInOrder) {
    TempDir dir;
    const std::filesystem::path log = dir / "stderr.log";
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    {
        StderrAt atFile(file);
        console::StderrCapture capture;
        ASSERT_TRUE(capture.Start());
        std::fprintf(stderr, "one\ntwo\n");
        EXPECT_EQ(capture.TakeLines(), (std::vector<std::string>{"one", "two"}));
        std::ifstream early(log);
        std::stringstream seen;
        seen << early.rdbuf();
        EXPECT_EQ(seen.str(), "one\ntwo\n") << "held back from a file";
        std::fprintf(stderr, "three\n");
        capture.Stop();
    }
    ::close(file);
    std::ifstream in(log);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str(), "one\ntwo\nthree\n");
}

}  // namespace

/*
 * Implements the all-or-nothing file: the constructor vets the target and creates a uniquely named
 * temporary file beside it, Write appends to it, and Commit flushes, closes and renames it over
 * the target. Any failure goes through Fail, after which Write and Commit refuse, and the
 * destructor removes the temporary file unless Commit succeeded.
 */
#include "platform/file/ReplacingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace file {

ReplacingFile::ReplacingFile(std::filesystem::path target) : m_target(std::move(target)) {
    const std::string name = m_target.string();
    // A NUL inside the name would cut the path at the system call, so such a name is refused
    // before anything is created.
    if (name.find('\0') != std::string::npos) {
        Fail("not a usable file name");
        return;
    }
    struct stat old {};
    const bool existed = ::stat(m_target.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) {
        Fail("not a regular file");
        return;
    }
    const std::filesystem::path folder =
        m_target.has_parent_path() ? m_target.parent_path() : std::filesystem::path(".");
    static std::atomic<unsigned> counter{0};
    const std::string prefix = "." + m_target.filename().string() + ".new-";
    // O_EXCL turns a taken name into EEXIST and the next counter value is tried; any other error
    // stops at once. The pid separates processes and the static atomic counter separates threads,
    // e.g. "a/b.hex" gives "a/.b.hex.new-1234-0".
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        m_temp = folder / (prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) {
        Fail(std::strerror(errno));
        // The last name tried may belong to another file, so it is forgotten and the destructor
        // never unlinks it.
        m_temp.clear();
        return;
    }
    // The umask must not narrow the permissions someone gave the file being replaced.
    if (existed && ::fchmod(m_fd, old.st_mode & 07777) != 0) Fail(std::strerror(errno));
}

ReplacingFile::~ReplacingFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_committed && !m_temp.empty()) ::unlink(m_temp.c_str());
}

void ReplacingFile::Fail(const char* reason) {
    // Only the first reason is kept, so Error names the cause rather than a follow-on failure.
    if (!m_failed) m_error = m_target.string() + ": " + reason;
    m_failed = true;
}

bool ReplacingFile::Write(const void* data, size_t size) {
    if (m_fd < 0 || m_failed) return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write of zero bytes would otherwise loop for ever.
            Fail(written < 0 ? std::strerror(errno) : "nothing written");
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool ReplacingFile::Commit() {
    if (m_fd < 0 || m_failed) {
        if (!m_failed) Fail("not open");
        return false;
    }
    // A full disk may only show when the data is flushed.
    if (::fsync(m_fd) != 0) Fail(std::strerror(errno));
    if (::close(m_fd) != 0) Fail(std::strerror(errno));
    // Reset even after a failed close, so the destructor does not close the descriptor a second
    // time.
    m_fd = -1;
    if (m_failed) return false;
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        Fail(std::strerror(errno));
        return false;
    }
    m_committed = true;
    // Makes the rename itself durable; the data is safe already, so this is not a failure.
    const std::filesystem::path folder =
        m_target.has_parent_path() ? m_target.parent_path() : std::filesystem::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace file

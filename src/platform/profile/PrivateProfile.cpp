#include "platform/profile/PrivateProfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/profile/ProfileText.h"
#include "platform/text/Text.h"

namespace profile {
namespace {

enum class LoadResult { Loaded, Missing, Failed };

// Why the last profile call of this thread could not read or write its file; empty when it
// could. Kept per thread so a worker saving the serial number reads its own reason.
thread_local std::string t_lastError;

void SetError(const std::filesystem::path& file, const std::string& reason) {
    t_lastError = file.string() + ": " + reason;
}

void SetErrno(const std::filesystem::path& file, int error) {
    SetError(file, std::strerror(error));
}

constexpr const char* NotRegularFile = "not a regular file";

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

bool ReadWholeFile(const std::filesystem::path& file, std::string& bytes, LoadResult& result) {
    // A FIFO, a device or a folder in the file's place is never opened: opening a FIFO
    // blocks until a writer comes, and /dev/zero never ends.
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        const int error = errno;
        result = (error == ENOENT || error == ENOTDIR) ? LoadResult::Missing : LoadResult::Failed;
        if (result == LoadResult::Failed) SetErrno(file, error);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        SetError(file, NotRegularFile);
        result = LoadResult::Failed;
        return false;
    }
    // Non-blocking in case the name was swapped for a FIFO since the check.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        result = error == ENOENT ? LoadResult::Missing : LoadResult::Failed;
        if (result == LoadResult::Failed) SetErrno(file, error);
        return false;
    }
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok) SetError(file, NotRegularFile);
    // Sized once from the file, so a large file costs its size and not twice that.
    size_t filled = 0;
    if (ok) bytes.resize(static_cast<size_t>(info.st_size) + 1);
    while (ok) {
        if (filled == bytes.size()) bytes.resize(bytes.size() + bytes.size() / 2 + 4096);
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            SetErrno(file, errno);
            ok = false;
        }
        if (got <= 0) break;
        filled += static_cast<size_t>(got);
    }
    ::close(fd);
    bytes.resize(ok ? filled : 0);
    result = ok ? LoadResult::Loaded : LoadResult::Failed;
    return ok;
}

std::optional<std::u16string> ReadValue(std::u16string_view section, std::u16string_view key,
                                        const std::filesystem::path& file) {
    std::string bytes;
    LoadResult result = LoadResult::Loaded;
    if (!ReadWholeFile(file, bytes, result)) return std::nullopt;
    return FindProfileValue(bytes, section, key);
}

// Sets errno on failure; a write that makes no progress counts as a full disk.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = ENOSPC;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

// The new contents as the old bytes with one splice, written without building a copy.
struct NewContents {
    std::string_view old;
    const ProfileEdit& edit;

    size_t Size() const {
        return edit.keepUntil + edit.inserted.size() + old.size() - edit.resumeAt;
    }
    bool WriteTo(int fd) const {
        return WriteAll(fd, old.substr(0, edit.keepUntil)) && WriteAll(fd, edit.inserted) &&
               WriteAll(fd, old.substr(edit.resumeAt));
    }
};

// The fallback when no file can be made beside the target: the new bytes over the old ones,
// then the file cut to their length and flushed. Not atomic, but the only way to save there.
bool RewriteInPlace(const std::filesystem::path& file, const std::filesystem::path& target,
                    const NewContents& contents) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetErrno(file, errno);
        return false;
    }
    bool ok = contents.WriteTo(fd) && ::ftruncate(fd, static_cast<off_t>(contents.Size())) == 0 &&
              ::fsync(fd) == 0;
    if (!ok) SetErrno(file, errno);
    if (::close(fd) != 0 && ok) {
        SetErrno(file, errno);
        ok = false;
    }
    return ok;
}

// A symbolic link is followed, so a config.ini linked to a shared location stays linked and
// the link's target is what gets replaced.
std::filesystem::path WriteTarget(const std::filesystem::path& file) {
    std::error_code error;
    if (std::filesystem::is_symlink(file, error)) {
        const std::filesystem::path resolved = std::filesystem::canonical(file, error);
        if (!error) return resolved;
    }
    return file;
}

const std::string TempMarker = ".tmp-";

std::string TempPrefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + TempMarker;
}

// A save killed between creating its temporary file and renaming it leaves the file behind.
// Only names of our own pattern beside this target are touched, and only when the process
// named in them is gone: a live one may be saving right now.
void RemoveDeadTempFiles(const std::filesystem::path& folder, const std::string& prefix) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix)) continue;
        // "<pid>-<counter>", digits only.
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || dash > 9 || dash + 1 == rest.size() ||
            rest.find_first_not_of("0123456789-") != std::string::npos ||
            rest.find('-', dash + 1) != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        ::unlink(entry.path().c_str());
    }
}

// Writes beside the target and renames over it, so a reader (or the next start after a
// power cut) sees either the old file or the new one, never a torn one.
bool ReplaceFile(const std::filesystem::path& file, const NewContents& contents) {
    const std::filesystem::path target = WriteTarget(file);
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");

    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) {
        SetError(file, NotRegularFile);
        return false;
    }
    const mode_t mode = existed ? (old.st_mode & 07777) : 0666;

    const std::string prefix = TempPrefix(target);
    RemoveDeadTempFiles(folder, prefix);

    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder / (prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && (errno == EACCES || errno == EPERM) && existed) {
            // A file the operator may write in a folder they may not (the program installed
            // by root, config.ini opened up): rewrite it in place rather than never saving.
            return RewriteInPlace(file, target, contents);
        }
        if (fd < 0 && errno != EEXIST) {
            SetErrno(file, errno);
            return false;
        }
    }
    if (fd < 0) {
        SetErrno(file, EEXIST);
        return false;
    }

    bool ok = true;
    if (existed) {
        // The umask must not narrow the permissions someone gave the file. Handing the file
        // back to its owner only works as root (a station running the tool as root must not
        // leave the operator a file they cannot edit); elsewhere the writer keeps it, which
        // is no reason to lose the write.
        [[maybe_unused]] const int owned = ::fchown(fd, old.st_uid, old.st_gid);
        ok = ::fchmod(fd, mode) == 0;
    }
    ok = ok && contents.WriteTo(fd) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        SetErrno(file, error);
        return false;
    }
    // Make the rename itself durable; the data is already safe, so a failure here is not
    // reported as a lost write.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

// A file that is there but may not be written by us is left exactly as it is: replacing it
// by rename would get round the read-only mark the operator gave it.
bool MayWrite(const std::filesystem::path& file) {
    const std::filesystem::path target = WriteTarget(file);
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return true;  // missing: the folder decides
    if (!S_ISREG(info.st_mode)) {
        SetError(file, NotRegularFile);
        return false;
    }
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        SetErrno(file, errno);
        return false;
    }
    return true;
}

// Read-modify-write cycles of one process must not interleave, or one thread's key is lost
// when another thread's copy of the file is renamed over it.
std::mutex& WriteLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

std::string LastProfileError() {
    return t_lastError;
}

std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t bufferChars,
                                       const std::filesystem::path& file) {
    t_lastError.clear();
    if (bufferChars == 0) return {};
    std::optional<std::u16string> value = ReadValue(section, key, file);
    if (!value) {
        // Windows cuts trailing blanks off the default as well.
        while (!defaultValue.empty() && IsBlank(defaultValue.back())) defaultValue.remove_suffix(1);
        value = std::u16string(defaultValue);
    }
    if (value->size() > bufferChars - 1) value->resize(bufferChars - 1);
    return *value;
}

int GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int defaultValue,
                         const std::filesystem::path& file) {
    t_lastError.clear();
    const std::optional<std::u16string> value = ReadValue(section, key, file);
    if (!value || value->empty()) return defaultValue;
    size_t i = 0;
    bool negative = false;
    if ((*value)[0] == u'-' || (*value)[0] == u'+') {
        negative = (*value)[0] == u'-';
        ++i;
    }
    // Saturate instead of overflowing: a mistyped serial number must not turn negative.
    long long magnitude = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; i < value->size() && (*value)[i] >= u'0' && (*value)[i] <= u'9'; ++i) {
        magnitude = magnitude * 10 + ((*value)[i] - u'0');
        if (magnitude > limit) magnitude = limit;
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

bool WritePrivateProfileString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view value, const std::filesystem::path& file) {
    t_lastError.clear();
    if (!IsStorable(section, key, value)) {
        SetError(file,
                 "a line break, NUL, unpaired surrogate or reserved character in the section, key "
                 "or value");
        return false;
    }
    std::lock_guard<std::mutex> guard(WriteLock());
    if (!MayWrite(file)) return false;
    std::string bytes;
    LoadResult loaded = LoadResult::Loaded;
    ReadWholeFile(file, bytes, loaded);
    // A file that exists but cannot be read must not be replaced by one holding a single key.
    if (loaded == LoadResult::Failed) return false;
    const ProfileEdit edit = PlanProfileWrite(bytes, section, key, value);
    if (edit.lost) {
        // Departure: refused rather than stored with '?' in its place.
        SetError(file, "a character the file's encoding cannot hold");
        return false;
    }
    return ReplaceFile(file, NewContents{bytes, edit});
}

}  // namespace profile

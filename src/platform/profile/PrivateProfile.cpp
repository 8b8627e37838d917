#include "platform/profile/PrivateProfile.h"

#include <fcntl.h>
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

#include "platform/text/Text.h"

namespace profile {
namespace {

enum class Encoding { Utf8, Utf8Bom, Utf16Le };

// One line of the file. Untouched lines are copied back from the original bytes, so text
// the decoder cannot represent (a path saved in a Windows code page) survives a write.
struct Line {
    size_t begin = 0;       // first byte of the line
    size_t contentEnd = 0;  // end of the text, before "\r\n", "\n" or a final "\r"
    size_t end = 0;         // after the line ending (equals contentEnd on an unterminated line)
    std::u16string text;
};

struct Document {
    std::string bytes;
    Encoding encoding = Encoding::Utf8;
    std::vector<Line> lines;
    bool crlf = false;  // the line ending new lines get
};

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

std::u16string_view Trim(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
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
    char chunk[8192];
    while (ok) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            SetErrno(file, errno);
            ok = false;
        }
        if (got <= 0) break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    result = ok ? LoadResult::Loaded : LoadResult::Failed;
    return ok;
}

// Splits the body (after any byte-order mark) into lines. In UTF-16LE a line feed is the
// unit 0x000A at an even offset, never a 0x0A byte inside another character.
void SplitLines(Document& doc, size_t bodyStart) {
    const std::string& b = doc.bytes;
    const size_t unit = doc.encoding == Encoding::Utf16Le ? 2 : 1;
    auto unitAt = [&](size_t pos) -> char16_t {
        if (unit == 1) return static_cast<unsigned char>(b[pos]);
        return static_cast<char16_t>(static_cast<unsigned char>(b[pos]) |
                                     (static_cast<unsigned char>(b[pos + 1]) << 8));
    };
    bool endingSeen = false;
    size_t pos = bodyStart;
    while (pos < b.size()) {
        Line line;
        line.begin = pos;
        size_t cursor = pos;
        bool terminated = false;
        while (cursor + unit <= b.size()) {
            if (unitAt(cursor) == u'\n') {
                terminated = true;
                break;
            }
            cursor += unit;
        }
        if (!terminated) cursor = b.size();  // includes an odd trailing byte of a UTF-16 file
        line.contentEnd = cursor;
        line.end = terminated ? cursor + unit : cursor;
        const size_t length = line.contentEnd - pos;
        if (length >= unit && length % unit == 0 && unitAt(line.contentEnd - unit) == u'\r') {
            line.contentEnd -= unit;
        }
        if (terminated && !endingSeen) {
            doc.crlf = line.contentEnd != cursor;
            endingSeen = true;
        }
        if (unit == 1) {
            line.text = text::FromUtf8(
                std::string_view(b).substr(line.begin, line.contentEnd - line.begin));
        } else {
            for (size_t i = line.begin; i + 2 <= line.contentEnd; i += 2) line.text += unitAt(i);
        }
        doc.lines.push_back(std::move(line));
        pos = doc.lines.back().end;
    }
}

LoadResult Load(const std::filesystem::path& file, Document& doc) {
    LoadResult result = LoadResult::Loaded;
    if (!ReadWholeFile(file, doc.bytes, result)) return result;
    size_t bodyStart = 0;
    if (doc.bytes.size() >= 2 && doc.bytes[0] == '\xFF' && doc.bytes[1] == '\xFE') {
        doc.encoding = Encoding::Utf16Le;
        bodyStart = 2;
    } else if (doc.bytes.size() >= 3 && doc.bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        // Windows editors mark UTF-8 this way; without stripping it the first section name
        // would never match.
        doc.encoding = Encoding::Utf8Bom;
        bodyStart = 3;
    }
    SplitLines(doc, bodyStart);
    return LoadResult::Loaded;
}

// The name of a section header line, or nothing when the line is not one.
std::optional<std::u16string_view> SectionName(std::u16string_view text) {
    text = Trim(text);
    if (text.empty() || text.front() != u'[') return std::nullopt;
    text.remove_prefix(1);
    const size_t close = text.find(u']');
    if (close != std::u16string_view::npos) text = text.substr(0, close);
    return Trim(text);
}

struct KeyLine {
    std::u16string_view key;
    size_t equals = 0;      // index of '=' in the line
    size_t valueStart = 0;  // first character of the value after the blanks
};

std::optional<KeyLine> ParseKeyLine(std::u16string_view text) {
    const size_t first = text.find_first_not_of(u" \t");
    if (first == std::u16string_view::npos || text[first] == u';' || text[first] == u'[') {
        return std::nullopt;
    }
    const size_t equals = text.find(u'=');
    if (equals == std::u16string_view::npos) return std::nullopt;
    KeyLine line;
    line.key = Trim(text.substr(0, equals));
    line.equals = equals;
    line.valueStart = equals + 1;
    while (line.valueStart < text.size() && IsBlank(text[line.valueStart])) ++line.valueStart;
    return line;
}

struct Lookup {
    int header = -1;       // header line of the first matching section
    int lastKeyLine = -1;  // its last key line
    int keyLine = -1;      // its first line with the key
    size_t equals = 0;
    size_t valueStart = 0;
};

Lookup Find(const Document& doc, std::u16string_view section, std::u16string_view key) {
    Lookup found;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        const std::u16string& text = doc.lines[i].text;
        if (const auto name = SectionName(text)) {
            if (found.header >= 0) break;  // only the first matching section counts
            if (text::EqualsIgnoreCase(*name, section)) found.header = static_cast<int>(i);
            continue;
        }
        if (found.header < 0) continue;
        const auto parsed = ParseKeyLine(text);
        if (!parsed) continue;
        found.lastKeyLine = static_cast<int>(i);
        if (found.keyLine < 0 && text::EqualsIgnoreCase(parsed->key, key)) {
            found.keyLine = static_cast<int>(i);
            found.equals = parsed->equals;
            found.valueStart = parsed->valueStart;
        }
    }
    return found;
}

std::optional<std::u16string> ReadValue(std::u16string_view section, std::u16string_view key,
                                        const std::filesystem::path& file) {
    Document doc;
    if (Load(file, doc) != LoadResult::Loaded) return std::nullopt;
    const Lookup found = Find(doc, section, key);
    if (found.keyLine < 0) return std::nullopt;
    std::u16string_view value =
        Trim(std::u16string_view(doc.lines[static_cast<size_t>(found.keyLine)].text)
                 .substr(found.valueStart));
    // As on Windows, one pair of matching quotes around the value is not part of it.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::u16string(value);
}

std::string Encode(std::u16string_view text, Encoding encoding) {
    if (encoding != Encoding::Utf16Le) return text::ToUtf8(text);
    std::string out;
    out.reserve(text.size() * 2);
    for (const char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// Names and values that would split the line or change what it parses as are refused: a
// line feed in a chosen path must not become a new key or section on the next start.
bool Writable(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    auto breaksLine = [](std::u16string_view s) {
        return s.find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string_view::npos;
    };
    if (breaksLine(section) || breaksLine(key) || breaksLine(value)) return false;
    if (section.find(u']') != std::u16string_view::npos) return false;
    const std::u16string_view trimmedKey = Trim(key);
    return !trimmedKey.empty() && key.find(u'=') == std::u16string_view::npos &&
           trimmedKey.front() != u';' && trimmedKey.front() != u'[';
}

std::string Rewrite(const Document& doc, std::u16string_view section, std::u16string_view key,
                    std::u16string_view value) {
    const std::string eol = Encode(doc.crlf ? u"\r\n" : u"\n", doc.encoding);
    const Lookup found = Find(doc, section, key);
    const std::u16string keyLine = std::u16string(key) + u"=" + std::u16string(value);

    std::string out;
    out.reserve(doc.bytes.size() + 64);
    if (doc.encoding == Encoding::Utf16Le) {
        out += "\xFF\xFE";
    } else if (doc.encoding == Encoding::Utf8Bom) {
        out += "\xEF\xBB\xBF";
    }

    const int insertAfter = found.keyLine >= 0       ? -1
                            : found.lastKeyLine >= 0 ? found.lastKeyLine
                                                     : found.header;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        const Line& line = doc.lines[i];
        if (static_cast<int>(i) == found.keyLine) {
            // Keep the key's spelling and the blanks around '=' as the file has them.
            const size_t keep = value.empty() ? found.equals + 1 : found.valueStart;
            out += Encode(std::u16string_view(line.text).substr(0, keep), doc.encoding);
            out += Encode(value, doc.encoding);
            out.append(doc.bytes, line.contentEnd, line.end - line.contentEnd);
            continue;
        }
        out.append(doc.bytes, line.begin, line.end - line.begin);
        if (static_cast<int>(i) == insertAfter) {
            if (line.end == line.contentEnd) out += eol;
            out += Encode(keyLine, doc.encoding) + eol;
        }
    }
    if (found.header < 0) {
        if (!doc.lines.empty()) {
            const Line& last = doc.lines.back();
            if (last.end == last.contentEnd) out += eol;
            if (!Trim(last.text).empty()) out += eol;  // a blank line before the new section
        }
        out += Encode(u"[" + std::u16string(section) + u"]", doc.encoding) + eol;
        out += Encode(keyLine, doc.encoding) + eol;
    }
    return out;
}

// Sets errno on failure; a write that makes no progress counts as a full disk.
bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = ENOSPC;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// The fallback when no file can be made beside the target: the new bytes over the old ones,
// then the file cut to their length and flushed. Not atomic, but the only way to save there.
bool RewriteInPlace(const std::filesystem::path& file, const std::filesystem::path& target,
                    const std::string& bytes) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetErrno(file, errno);
        return false;
    }
    bool ok = WriteAll(fd, bytes) && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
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

// Writes beside the target and renames over it, so a reader (or the next start after a
// power cut) sees either the old file or the new one, never a torn one.
bool ReplaceFile(const std::filesystem::path& file, const std::string& bytes) {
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

    static std::atomic<unsigned> counter{0};
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                         "-" + std::to_string(counter++));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && (errno == EACCES || errno == EPERM) && existed) {
            // A file the operator may write in a folder they may not (the program installed
            // by root, config.ini opened up): rewrite it in place rather than never saving.
            return RewriteInPlace(file, target, bytes);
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
    ok = ok && WriteAll(fd, bytes) && ::fsync(fd) == 0;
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
    if (!Writable(section, key, value)) {
        SetError(file, "a line break, NUL or reserved character in the section, key or value");
        return false;
    }
    std::lock_guard<std::mutex> guard(WriteLock());
    if (!MayWrite(file)) return false;
    Document doc;
    const LoadResult loaded = Load(file, doc);
    // A file that exists but cannot be read must not be replaced by one holding a single key.
    if (loaded == LoadResult::Failed) return false;
    return ReplaceFile(file, Rewrite(doc, section, key, value));
}

}  // namespace profile

// A file written whole or not at all: the new contents go to a temporary file beside the
// target, which is flushed to disk and renamed over the target only when everything was
// written. Until then (and for ever after a failure) the target keeps what it held, so a
// failed conversion or a full disk never leaves a truncated or emptied file behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace file {

class ReplacingFile {
public:
    // Opens the temporary file. A target that exists but is not a regular file (a folder, a
    // device, a FIFO) is refused: it is never replaced. An existing target's permissions go
    // to the new file; a new one gets 0666 less the umask.
    explicit ReplacingFile(std::filesystem::path target);
    ~ReplacingFile();  // removes the temporary file unless Commit() succeeded
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // False once any write failed; later writes are then skipped.
    bool Write(const void* data, size_t size);
    bool Write(std::string_view text) { return Write(text.data(), text.size()); }
    // Flushes, closes and renames over the target. False (target untouched) when any write
    // or this step failed.
    bool Commit();
    // Why the last step failed: "<target>: <reason>".
    const std::string& Error() const { return m_error; }

private:
    void Fail(const char* reason);

    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    int m_fd = -1;
    bool m_failed = false;
    bool m_committed = false;
    std::string m_error;
};

}  // namespace file

// INI files with the semantics of the Windows private-profile functions the settings were
// first stored with, so a config.ini carried over from a Windows station keeps working:
// section and key names match without regard to (ASCII) case; the first matching key of
// the first matching section counts; a write replaces the value in place, or appends the
// key at the end of its section, or appends the section at the end of the file, creating
// the file when missing. Every other line, comment and the order survive every write.
//
// Encoding, line ends and headers as the Windows station reads them (see ProfileText.h): a
// byte-order mark for UTF-16LE, UTF-16BE or UTF-8, otherwise UTF-8 when the file is valid
// UTF-8 and code page 936 (as GB18030) when not; new files are UTF-8 without a mark. A write
// changes only the bytes of its key's line or the lines it adds, in the file's encoding and
// with the file's line ending; every other byte is kept.
//
// A write goes to a temporary file beside the target, is flushed and then renamed over it:
// a failed or interrupted write leaves the old file whole. The file's permissions are kept
// and a symbolic link stays a link. Writes from the threads of one process are serialised.
// Temporary files left by a killed save are removed at the next save. Only regular files
// are opened, and never in a way that blocks; anything else reads as unreadable.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace profile {

// The value with surrounding blanks removed (and, as on Windows, one pair of matching quotes
// around it), cut to bufferChars - 1 characters (the caller's buffer holds the terminator);
// defaultValue, without its trailing blanks, when the key or the file is absent or the file
// cannot be read (LastProfileError then says why).
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t bufferChars,
                                       const std::filesystem::path& file);

// Leading decimal digits with an optional sign; absent key or empty value -> defaultValue;
// a value that does not start with a digit (after the sign) -> 0; out of range saturates.
int GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int defaultValue,
                         const std::filesystem::path& file);

// Why the last call of this thread into this layer could not read or write its file, as
// "<file>: <reason>"; empty when it could (every call clears it first). A file that is
// missing is no failure: readers give their defaults and a write creates it.
std::string LastProfileError();

// false when the file could not be written; the old file is then left as it was. A file
// that exists but is not a regular file or may not be written by us is never replaced. Also
// false, with nothing written, for a line break, NUL or unpaired surrogate in any argument,
// a key that is empty, holds '=' or starts with ';' or '[', or a section holding ']': such a
// line would not read back as written. A value's surrounding blanks (and one pair of quotes
// around it) are stored but, as on Windows, not read back.
bool WritePrivateProfileString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view value, const std::filesystem::path& file);

}  // namespace profile

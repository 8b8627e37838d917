// INI files with the semantics of the Windows private-profile functions the settings were
// first stored with, so a config.ini carried over from a Windows station keeps working:
// section and key names match without regard to (ASCII) case; the first matching key of
// the first matching section counts; a write replaces the value in place, or appends the
// key at the end of its section, or appends the section at the end of the file, creating
// the file when missing. Every other line, comment and the order survive every write.
//
// Encoding: UTF-8 without BOM for new files; a UTF-16LE file with a BOM is read as well
// and written back as UTF-16LE with its BOM (a UTF-8 BOM is kept likewise). Lines a write
// does not touch are copied byte for byte, so text in another code page survives; new
// lines take the file's line ending (CRLF stays CRLF; LF for a new file).
//
// A write goes to a temporary file beside the target, is flushed and then renamed over it:
// a failed or interrupted write leaves the old file whole. The file's permissions are kept
// and a symbolic link stays a link. Writes from the threads of one process are serialised.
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
// false, with nothing written, for a line break or NUL in any argument, a key that is empty,
// holds '=' or starts with ';' or '[', or a section holding ']': such a line would not read
// back as written.
bool WritePrivateProfileString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view value, const std::filesystem::path& file);

}  // namespace profile

// INI files with the semantics of the Windows private-profile functions the settings were
// first stored with, so a config.ini carried over from a Windows station keeps working:
// section and key names match without regard to (ASCII) case; the first matching key of
// the first matching section counts; a write replaces the value in place, or appends the
// key at the end of its section, or appends the section at the end of the file, creating
// the file when missing. Every other line, comment and the order survive every write.
//
// Encoding: UTF-8 without BOM for new files; a UTF-16LE file with a BOM is read as well
// and written back as UTF-16LE with its BOM.
//
// A write goes to a temporary file beside the target, is flushed and then renamed over it:
// a failed or interrupted write leaves the old file whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace profile {

// The value with surrounding blanks removed, cut to bufferChars - 1 characters (the
// caller's buffer holds the terminator); defaultValue when the key is absent.
std::u16string GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, size_t bufferChars,
                                       const std::filesystem::path& file);

// Leading decimal digits with an optional sign; absent key or empty value -> defaultValue;
// a value that does not start with a digit (after the sign) -> 0.
int GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, int defaultValue,
                         const std::filesystem::path& file);

// false when the file could not be written; the old file is then left as it was.
bool WritePrivateProfileString(std::u16string_view section, std::u16string_view key,
                               std::u16string_view value, const std::filesystem::path& file);

}  // namespace profile

// The contents of an INI file as bytes: what a key reads as and how a write changes the
// bytes, without any file access. The file functions and the fuzz target share it.
//
// Encoding, as the Windows station reads its files: a UTF-16LE, UTF-16BE or UTF-8 byte-order
// mark says so; an 8-bit file without one is UTF-8 when it is valid UTF-8 and code page 936
// (read and written as its superset GB18030) otherwise. CR, LF and CRLF all end a line. A
// section header needs its closing bracket; a line that lacks it is ignored.
//
// One pass over the bytes per operation, and nothing kept per line, so a read or a planned
// write costs the file's size once more at most.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace profile {

enum class ProfileEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Gb18030 };

ProfileEncoding DetectEncoding(std::string_view bytes);

// The value of the first matching key of the first matching section, blanks around it
// removed and, as on Windows, one pair of matching quotes around it; nothing when absent.
std::optional<std::u16string> FindProfileValue(std::string_view bytes, std::u16string_view section,
                                               std::u16string_view key);

// False for a line break, NUL or unpaired surrogate in any argument, a key that is empty,
// holds '=' or starts with ';' or '[', or a section holding ']': such a line would not read
// back as written.
bool IsStorable(std::u16string_view section, std::u16string_view key, std::u16string_view value);

// A write as one splice: the new file is bytes[0, keepUntil) + inserted + bytes[resumeAt, end).
// Every byte outside the splice is kept, whatever its encoding.
struct ProfileEdit {
    size_t keepUntil = 0;
    std::string inserted;
    size_t resumeAt = 0;
    // The file's encoding cannot hold some of the text: the edit must not be applied.
    bool lost = false;
};

// Only for storable arguments. Replaces the value in place, or adds the key after the last
// key of the first matching section, or adds the section at the end of the file; new text
// takes the file's encoding and the ending of its first line (LF in a file without one).
ProfileEdit PlanProfileWrite(std::string_view bytes, std::u16string_view section,
                             std::u16string_view key, std::u16string_view value);

std::string ApplyProfileEdit(std::string_view bytes, const ProfileEdit& edit);

}  // namespace profile

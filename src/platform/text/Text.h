// UTF-16 text at the boundary of the message tables and the dialog window, and the one
// printf-style formatter every user of a table text goes through.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace text {

std::string ToUtf8(std::u16string_view text);
// Invalid UTF-8 sequences become U+FFFD rather than being dropped, so a bad byte in a
// path stays visible instead of silently joining its neighbours.
std::u16string FromUtf8(std::string_view text);

// Device paths and ini names are compared the way the Windows station compared them:
// ASCII letters without regard to case, everything else exactly.
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);

using FormatArg = std::variant<long long, unsigned long long, double, std::u16string_view>;

// printf-style formatting with the conversions the tables use: %d, %u, %x, %X with an
// optional zero flag and width ("%04x", and "%0004x", which printf reads as width 4),
// %.Nf, %s (a u16string_view argument) and %%. A conversion without an argument prints
// nothing; an unknown conversion is copied as it stands.
std::u16string FormatText(std::u16string_view format, std::initializer_list<FormatArg> args);

}  // namespace text

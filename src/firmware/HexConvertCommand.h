// The HEX to binary conversion run from the command line (--convert-hex), without a window.
#pragma once

#include <string_view>

// Converts the Intel HEX file into the binary file beside it, checking every record strictly
// (see ReadHexFileStrict): what is wrong, and on which line, goes to standard error in
// English, and on success the binary file's path and length to standard output. After a
// failure an earlier binary file is left as it was. Returns the process exit status: 0 when the binary
// file holds the converted image, 1 otherwise (an empty name included).
int RunHexConvertCommand(std::u16string_view hexPath);

// The HEX to binary conversion run from the command line (--convert-hex), without a window.
#pragma once

#include <string_view>

// Converts the Intel HEX file into the binary file beside it, the same way the settings
// dialog does; the reader's messages go to standard error, and on success the binary file's
// path and length to standard output. Returns the process exit status: 0 when the binary
// file holds the converted image, 1 otherwise (an empty name included).
int RunHexConvertCommand(std::u16string_view hexPath);

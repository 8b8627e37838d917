// Intel HEX to raw binary, the way the line's earlier tool converted: a 60K work image,
// data records and the exact end record only, no checksum check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/dialog/DialogWindow.h"

constexpr size_t HexWorkImageSize = 0xF000;  // 61,440 bytes

enum HexResult : int { OpenFailed = 1, Converted = 2, TooLarge = 3 };

// resultImage must hold HexWorkImageSize bytes; length is written only for Converted.
// Failures are shown through ownerWindow's message box (caption "Error", error icon).
HexResult ReadHexFile(std::u16string_view hexPath, std::span<uint8_t> resultImage, size_t& length,
                      dialog::IDialogWindow* ownerWindow);

// The binary file written beside the HEX file: only the extension of the file name is
// replaced by ".bin"; a name without an extension gets ".bin" appended.
std::u16string BinaryFileName(std::u16string_view hexPath);

// True when the binary file would be the HEX file itself (a chosen "x.bin", or a link to it);
// such a file is never converted, as emptying the output would destroy the input.
bool IsOwnBinaryFile(std::u16string_view hexPath);

// Writes the binary file beside the HEX file; it is left empty (0 bytes) after a failure.
// True only when the file holds the whole converted image, whose length then goes to
// writtenLength when given; the dialog ignores the result, the command-line conversion turns
// it into its exit status. Only regular files are read or written: anything else in the
// HEX file's place reads as a file that cannot be opened, and in the binary file's place as
// one that cannot be created.
bool ConvertHexToBin(std::u16string_view hexPath, dialog::IDialogWindow* ownerWindow,
                     size_t* writtenLength = nullptr);

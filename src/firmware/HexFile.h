// Intel HEX to raw binary. The settings dialog converts the way the line's earlier tool did: a
// 60K work image, data records and the exact end record only, no checksum check. The command
// line checks every record strictly and says in English which line is wrong and why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/dialog/DialogWindow.h"

constexpr size_t HexWorkImageSize = 0xF000;  // 61,440 bytes

enum HexResult : int { OpenFailed = 1, Converted = 2, TooLarge = 3, Malformed = 4 };

enum class HexChecks {
    LineTool,  // as the line's earlier tool read records (the settings dialog)
    Strict,    // every record checked (the command line)
};

// resultImage must hold HexWorkImageSize bytes; length is written only for Converted.
// Failures are shown through ownerWindow's message box (caption "Error", error icon).
HexResult ReadHexFile(std::u16string_view hexPath, std::span<uint8_t> resultImage, size_t& length,
                      dialog::IDialogWindow* ownerWindow);

// Every line must be a record (":", hexadecimal digits only, the length its count announces,
// a correct checksum, a known type); extended segment and linear address records (02, 04)
// move the following data, and one that moves it to 64 KiB or above is refused rather than
// folded onto low addresses; start address records (03, 05) carry no data; the end record
// (01) must be there, so a file cut short is not taken for a whole one; empty lines are
// skipped. Data must end below 0xF000 (TooLarge). A read error is a failure. On any failure
// `why` says which line and what is wrong with it, in English; nothing is delivered.
HexResult ReadHexFileStrict(std::u16string_view hexPath, std::span<uint8_t> resultImage,
                            size_t& length, std::string& why);

// The binary file written beside the HEX file: only the extension of the file name is
// replaced by ".bin"; a name without an extension gets ".bin" appended.
std::u16string BinaryFileName(std::u16string_view hexPath);

// True when the binary file would be the HEX file itself (a chosen "x.bin", or a link to it);
// such a file is never converted, as emptying the output would destroy the input.
bool IsOwnBinaryFile(std::u16string_view hexPath);

// Writes the binary file beside the HEX file, through a temporary file renamed over it only
// once the whole image is written: after any failure a binary file that was there is left
// exactly as it was, and none is made where there was none. True only when the file holds
// the whole converted image, whose length then goes to writtenLength when given; the dialog
// ignores the result, the command-line conversion turns it into its exit status. Only
// regular files are read or written: anything else in the HEX file's place reads as a file
// that cannot be opened, and in the binary file's place as one that cannot be created (no
// message, the HEX file not read; outputError, when given, says why). With Strict checks the
// reader's message is English and names the line.
bool ConvertHexToBin(std::u16string_view hexPath, dialog::IDialogWindow* ownerWindow,
                     size_t* writtenLength = nullptr, HexChecks checks = HexChecks::LineTool,
                     std::string* outputError = nullptr);

#include "firmware/HexFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "platform/file/ReplacingFile.h"
#include "platform/text/Text.h"

namespace {

// Lines are read in pieces of at most 255 characters, as the line's earlier tool read them,
// so a file converts to the same bytes it always did.
constexpr size_t MaxLineChars = 255;

constexpr std::string_view EndRecordLine = ":00000001FF\n";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Only a regular file is opened: a FIFO would block the open and /dev/zero would never end.
// Opened non-blocking in case the name changes between the check and the open. A path with
// an embedded NUL would reach the file system cut short and name another file. When it
// fails, errno says why (0: not a regular file or not a usable name).
FileHandle OpenForReading(std::u16string_view path) {
    errno = 0;
    if (path.find(u'\0') != std::u16string_view::npos) return nullptr;
    const std::string name = text::ToUtf8(path);
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) return nullptr;
    if (!S_ISREG(info.st_mode)) {
        errno = 0;
        return nullptr;
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = 0;
        return nullptr;
    }
    FileHandle file(::fdopen(fd, "r"));
    if (!file) ::close(fd);
    return file;
}

struct Line {
    std::array<char, MaxLineChars> chars;
    size_t length = 0;

    std::string_view View() const { return {chars.data(), length}; }
};

// One line the way a text-mode read saw it: a carriage return before a line feed is
// dropped, the line feed is kept, and at most MaxLineChars characters are taken, the rest
// of a longer line coming back as the next line. False at end of file or on a read error.
bool ReadLine(std::FILE* file, Line& line) {
    line.length = 0;
    while (line.length < MaxLineChars) {
        int c = std::getc(file);
        if (c == EOF) break;
        if (c == '\r') {
            const int next = std::getc(file);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, file);
            }
        }
        line.chars[line.length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    return line.length > 0;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Characters [start, start + width) of the line as an unsigned hexadecimal number: the run
// of digits at the start of the field counts, the part beyond the line's end is not there,
// and a field without a leading digit reads as 0.
unsigned ReadHexField(std::string_view line, size_t start, size_t width) {
    unsigned value = 0;
    for (size_t i = start; i < start + width && i < line.size(); ++i) {
        const int digit = HexDigit(line[i]);
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

void ShowError(dialog::IDialogWindow* ownerWindow, std::u16string_view hexPath,
               std::u16string_view what) {
    std::u16string message(hexPath);
    message += what;
    if (ownerWindow != nullptr) {
        ownerWindow->MessageBox(message, u"Error", dialog::MB_OK | dialog::MB_ICONERROR);
    } else {
        std::fprintf(stderr, "Error: %s\n", text::ToUtf8(message).c_str());
    }
}

constexpr std::u16string_view NotFoundText = u"不存在！";
constexpr std::u16string_view TooLargeText = u"對應目標文件超過60K！";

// The longest record: ':' and 2 digits for each of count, two address bytes, type, 255 data
// bytes and the checksum.
constexpr size_t MaxRecordChars = 1 + 2 * (5 + 255);

std::string Printf(const char* format, auto... values) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// One whole line without its line end; false at end of file, on a read error, or when the
// line is longer than any record could be (tooLong then set; the rest is not read).
bool ReadWholeLine(std::FILE* file, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    int c = 0;
    while ((c = std::getc(file)) != EOF && c != '\n') {
        if (line.size() > MaxRecordChars + 1) {
            tooLong = true;
            return false;
        }
        line.push_back(static_cast<char>(c));
    }
    if (c == EOF && line.empty()) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// What is wrong with one record, or empty when nothing is; the record's bytes go to bytes.
std::string CheckRecord(std::string_view line, std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (line[0] != ':') return "does not start with ':'";
    if (line.size() > MaxRecordChars) return "is longer than any record (at most 521 characters)";
    for (size_t i = 1; i < line.size(); ++i) {
        if (HexDigit(line[i]) < 0) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            return c >= 0x20 && c < 0x7F
                       ? Printf("character %zu ('%c') is not a hexadecimal digit", i + 1, c)
                       : Printf("character %zu (byte 0x%02X) is not a hexadecimal digit", i + 1, c);
        }
    }
    if ((line.size() - 1) % 2 != 0) return "has an odd number of hexadecimal digits";
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(HexDigit(line[i]) * 16 + HexDigit(line[i + 1])));
    }
    if (bytes.size() < 5) return "is too short for a record";
    const size_t count = bytes[0];
    if (bytes.size() != count + 5) {
        return Printf("announces %zu data bytes but holds %zu", count, bytes.size() - 5);
    }
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    const unsigned expected = (0x100 - (sum & 0xFF)) & 0xFF;
    if (bytes.back() != expected) {
        return Printf("has checksum %02X where its bytes give %02X", bytes.back(), expected);
    }
    return {};
}

}  // namespace

HexResult ReadHexFileStrict(std::u16string_view hexPath, std::span<uint8_t> resultImage,
                            size_t& length, std::string& why) {
    if (resultImage.size() < HexWorkImageSize) {
        std::fputs("ReadHexFileStrict: result image smaller than the 60K work image\n", stderr);
        std::abort();
    }
    why.clear();
    FileHandle file = OpenForReading(hexPath);
    if (!file) {
        why = errno != 0 ? std::string("cannot be opened: ") + std::strerror(errno)
                         : "cannot be opened: not a regular file";
        return OpenFailed;
    }

    auto work = std::make_unique<std::array<uint8_t, HexWorkImageSize>>();  // all 0x00
    size_t imageLength = 0;
    uint32_t base = 0;  // from the last extended segment or linear address record
    bool ended = false;
    size_t lineNumber = 0;
    std::string line;
    std::vector<uint8_t> bytes;
    bool tooLong = false;
    while (!ended && ReadWholeLine(file.get(), line, tooLong)) {
        ++lineNumber;
        if (line.empty()) continue;
        const std::string wrong = CheckRecord(line, bytes);
        if (!wrong.empty()) {
            why = Printf("line %zu ", lineNumber) + wrong;
            return Malformed;
        }
        const unsigned count = bytes[0];
        const uint32_t address = (bytes[1] << 8) | bytes[2];
        const uint8_t type = bytes[3];
        const uint32_t value = count == 2 ? (bytes[4] << 8) | bytes[5] : 0;
        switch (type) {
            case 0x00: {
                const uint32_t start = base + address;
                if (start + count > HexWorkImageSize) {
                    why = Printf(
                        "line %zu: data at 0x%05X-0x%05X lies beyond the 60 KiB image "
                        "(it must end below 0xF000)",
                        lineNumber, start, start + (count > 0 ? count - 1 : 0));
                    return TooLarge;
                }
                std::copy_n(bytes.begin() + 4, count, work->begin() + start);
                if (count > 0) imageLength = std::max<size_t>(imageLength, start + count);
                break;
            }
            case 0x01:
                if (count != 0) {
                    why = Printf("line %zu: an end-of-file record carries no data", lineNumber);
                    return Malformed;
                }
                ended = true;
                break;
            case 0x02:
            case 0x04: {
                if (count != 2) {
                    why = Printf(
                        "line %zu: an extended address record (type %02X) holds 2 "
                        "data bytes, not %u",
                        lineNumber, type, count);
                    return Malformed;
                }
                base = type == 0x02 ? value << 4 : value << 16;
                if (base >= 0x10000) {
                    why = Printf(
                        "line %zu: extended address record (type %02X) moves the data "
                        "to 0x%X, above 64 KiB; the image is at most 60 KiB from "
                        "address 0",
                        lineNumber, type, base);
                    return Malformed;
                }
                break;
            }
            case 0x03:
            case 0x05:
                if (count != 4) {
                    why = Printf(
                        "line %zu: a start address record (type %02X) holds 4 data "
                        "bytes, not %u",
                        lineNumber, type, count);
                    return Malformed;
                }
                break;  // where a CPU would start: nothing for the image
            default:
                why = Printf("line %zu: record type %02X is not an Intel HEX record type",
                             lineNumber, type);
                return Malformed;
        }
    }
    if (tooLong) {
        why = Printf("line %zu is longer than any record (at most 521 characters)", lineNumber + 1);
        return Malformed;
    }
    if (std::ferror(file.get()) != 0) {
        why = Printf("cannot be read after line %zu: %s", lineNumber, std::strerror(errno));
        return OpenFailed;
    }
    if (!ended) {
        why = Printf(
            "ends after line %zu without the end-of-file record :00000001FF (is it "
            "cut short?)",
            lineNumber);
        return Malformed;
    }
    std::copy_n(work->begin(), imageLength, resultImage.begin());
    length = imageLength;
    return Converted;
}

HexResult ReadHexFile(std::u16string_view hexPath, std::span<uint8_t> resultImage, size_t& length,
                      dialog::IDialogWindow* ownerWindow) {
    if (resultImage.size() < HexWorkImageSize) {
        // A caller's mistake, not the operator's: never write past its buffer.
        std::fputs("ReadHexFile: result image smaller than the 60K work image\n", stderr);
        std::abort();
    }

    FileHandle file = OpenForReading(hexPath);
    if (!file) {
        ShowError(ownerWindow, hexPath, NotFoundText);
        return OpenFailed;
    }

    auto work = std::make_unique<std::array<uint8_t, HexWorkImageSize>>();  // all 0x00
    size_t imageLength = 0;
    Line line;
    while (ReadLine(file.get(), line)) {
        const std::string_view text = line.View();
        if (text == EndRecordLine) break;

        // Every other line is a data record, whatever its first character or record type;
        // the checksum is neither read nor verified.
        const unsigned count = ReadHexField(text, 1, 2);
        const unsigned address = ReadHexField(text, 3, 4);
        if (address >= HexWorkImageSize || address + count > HexWorkImageSize) {
            file.reset();
            ShowError(ownerWindow, hexPath, TooLargeText);
            return TooLarge;
        }
        for (unsigned i = 0; i < count; ++i) {
            (*work)[address + i] = static_cast<uint8_t>(ReadHexField(text, 9 + 2 * i, 2));
        }
        // A record without data bytes writes nothing, so it cannot lengthen the image.
        if (count > 0) imageLength = std::max<size_t>(imageLength, address + count);
    }
    const bool readFailed = std::ferror(file.get()) != 0;
    file.reset();
    if (readFailed) {
        // Cut short by a read error (a folder opens on Linux and fails on its first read):
        // delivering the part read would pass a truncated image off as converted.
        ShowError(ownerWindow, hexPath, NotFoundText);
        return OpenFailed;
    }

    std::copy_n(work->begin(), imageLength, resultImage.begin());
    length = imageLength;
    return Converted;
}

std::u16string BinaryFileName(std::u16string_view hexPath) {
    const size_t nameStart = [&] {
        const size_t slash = hexPath.rfind(u'/');
        return slash == std::u16string_view::npos ? 0 : slash + 1;
    }();
    const size_t dot = hexPath.rfind(u'.');
    std::u16string name(hexPath);
    if (dot != std::u16string_view::npos && dot >= nameStart) {
        name.resize(dot + 1);
        name += u"bin";
    } else {
        // No extension to replace: a "." in a folder name must not move the file elsewhere.
        name += u".bin";
    }
    return name;
}

bool IsOwnBinaryFile(std::u16string_view hexPath) {
    const std::u16string binaryName = BinaryFileName(hexPath);
    std::error_code sameError;
    return binaryName == hexPath ||
           std::filesystem::equivalent(text::ToUtf8(hexPath), text::ToUtf8(binaryName), sameError);
}

bool ConvertHexToBin(std::u16string_view hexPath, dialog::IDialogWindow* ownerWindow,
                     size_t* writtenLength, HexChecks checks, std::string* outputError) {
    std::unique_ptr<uint8_t[]> resultImage(new (std::nothrow) uint8_t[HexWorkImageSize]);
    if (!resultImage) return false;

    // A chosen "x.bin" (or a link to it) would be its own output: replacing it would destroy
    // the operator's file. Treated as an output that cannot be created.
    if (IsOwnBinaryFile(hexPath)) {
        if (outputError != nullptr) *outputError = "the binary file would be the HEX file itself";
        return false;
    }
    const std::u16string binaryName = BinaryFileName(hexPath);

    // The output is made ready before the HEX file is read, so an output that cannot be
    // made stops the conversion before anything is read, as it always did; but it replaces
    // the binary file only once the whole image is written, so a failed conversion no longer
    // destroys a good file from an earlier one.
    file::ReplacingFile binary(text::ToUtf8(binaryName));
    if (!binary.IsOpen()) {
        if (outputError != nullptr) *outputError = binary.Error();
        return false;
    }

    size_t length = 0;
    const std::span<uint8_t> image{resultImage.get(), HexWorkImageSize};
    if (checks == HexChecks::Strict) {
        std::string why;
        if (ReadHexFileStrict(hexPath, image, length, why) != Converted) {
            ShowError(ownerWindow, hexPath, text::FromUtf8(": " + why));
            return false;
        }
    } else if (ReadHexFile(hexPath, image, length, ownerWindow) != Converted) {
        return false;
    }
    if (!binary.Write(resultImage.get(), length) || !binary.Commit()) {
        if (outputError != nullptr) *outputError = binary.Error();
        return false;
    }
    if (writtenLength != nullptr) *writtenLength = length;
    return true;
}

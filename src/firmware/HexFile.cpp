#include "firmware/HexFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>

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
// an embedded NUL would reach the file system cut short and name another file.
FileHandle OpenPath(std::u16string_view path, bool forWriting) {
    if (path.find(u'\0') != std::u16string_view::npos) return nullptr;
    const std::string name = text::ToUtf8(path);
    struct stat info {};
    const bool exists = ::stat(name.c_str(), &info) == 0;
    if (exists ? !S_ISREG(info.st_mode) : !forWriting) return nullptr;
    const int flags = forWriting ? O_WRONLY | O_CREAT : O_RDONLY;
    const int fd = ::open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    // Emptied only once it is known to be a regular file.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        (forWriting && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return nullptr;
    }
    FileHandle file(::fdopen(fd, forWriting ? "wb" : "r"));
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

}  // namespace

HexResult ReadHexFile(std::u16string_view hexPath, std::span<uint8_t> resultImage, size_t& length,
                      dialog::IDialogWindow* ownerWindow) {
    if (resultImage.size() < HexWorkImageSize) {
        // A caller's mistake, not the operator's: never write past its buffer.
        std::fputs("ReadHexFile: result image smaller than the 60K work image\n", stderr);
        std::abort();
    }

    FileHandle file = OpenPath(hexPath, false);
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
                     size_t* writtenLength) {
    std::unique_ptr<uint8_t[]> resultImage(new (std::nothrow) uint8_t[HexWorkImageSize]);
    if (!resultImage) return false;

    // A chosen "x.bin" (or a link to it) would be its own output: emptying it before it is
    // read would destroy the operator's file. Treated as an output that cannot be created.
    if (IsOwnBinaryFile(hexPath)) return false;
    const std::u16string binaryName = BinaryFileName(hexPath);

    // Created before the HEX file is read, so a failed conversion leaves an empty file
    // rather than the output of an earlier conversion.
    FileHandle binary = OpenPath(binaryName, true);
    if (!binary) return false;

    size_t length = 0;
    if (ReadHexFile(hexPath, {resultImage.get(), HexWorkImageSize}, length, ownerWindow) !=
        Converted) {
        return false;
    }
    const bool written = std::fwrite(resultImage.get(), 1, length, binary.get()) == length;
    // A full disk may only show when the buffered bytes are flushed at close.
    if (std::fclose(binary.release()) != 0 || !written) return false;
    if (writtenLength != nullptr) *writtenLength = length;
    return true;
}

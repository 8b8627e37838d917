#include "firmware/HexConvertCommand.h"

#include <cstdio>
#include <string>

#include "firmware/HexFile.h"
#include "platform/text/Text.h"

int RunHexConvertCommand(std::u16string_view hexPath) {
    if (hexPath.empty()) {
        std::fprintf(stderr, "Error: no HEX file named; nothing converted\n");
        return 1;
    }
    if (IsOwnBinaryFile(hexPath)) {
        std::fprintf(stderr,
                     "Error: %s was not converted: its binary file would be the file itself\n",
                     text::ToUtf8(hexPath).c_str());
        return 1;
    }
    size_t length = 0;
    std::string outputError;
    if (ConvertHexToBin(hexPath, nullptr, &length, HexChecks::Strict, &outputError)) {
        std::printf("%s: %zu bytes\n", text::ToUtf8(BinaryFileName(hexPath)).c_str(), length);
        return 0;
    }
    // The reader has said why when it could not read the file; a binary file that could not
    // be created or written is said here, and every failure ends with this line.
    if (!outputError.empty()) std::fprintf(stderr, "Error: %s\n", outputError.c_str());
    std::fprintf(stderr, "Error: %s was not converted into %s; an earlier %s is unchanged\n",
                 text::ToUtf8(hexPath).c_str(), text::ToUtf8(BinaryFileName(hexPath)).c_str(),
                 text::ToUtf8(BinaryFileName(hexPath)).c_str());
    return 1;
}

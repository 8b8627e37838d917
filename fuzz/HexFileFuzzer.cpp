// The HEX reader on any file contents: no fault, nothing written past the image length,
// and a length that fits the work image.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/HexFile.h"
#include "platform/text/Text.h"

namespace {

// The process id in the name gives each fuzzing process its own file, and the static builds the
// path only once per process.
const std::string& HexPath() {
    static const std::string path = "/tmp/mptool-hex-fuzz-" + std::to_string(::getpid()) + ".hex";
    return path;
}

// Aborting rather than returning makes the fuzzer keep the input as a crash.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "hex reader broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(HexPath().c_str(), "wb");
    if (file == nullptr) Fail("cannot write the input file");
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    // Filling both images with a marker byte lets the checks below spot any byte the reader
    // touched.
    constexpr uint8_t Untouched = 0xA5;
    std::vector<uint8_t> image(HexWorkImageSize, Untouched);
    // A sentinel the failure branch compares against, proving a refused file leaves the length as
    // it was.
    size_t length = 12345678;
    const HexResult result = ReadHexFile(text::FromUtf8(HexPath()), image, length, nullptr);
    if (result == Converted) {
        if (length > HexWorkImageSize) Fail("length past the work image");
        // For example, a length of 100 means bytes 100 to the end of the image must still hold the
        // marker.
        for (size_t i = length; i < image.size(); ++i) {
            if (image[i] != Untouched) Fail("written past the length");
        }
    } else {
        // The file was just written, so for this reader the only accepted refusal is TooLarge.
        if (result != TooLarge) Fail("a regular file that could not be opened");
        if (length != 12345678) Fail("length written on failure");
        for (const uint8_t byte : image) {
            if (byte != Untouched) Fail("image written on failure");
        }
    }

    // The command line's strict reader: the same promises, and a reason for every refusal.
    std::vector<uint8_t> strictImage(HexWorkImageSize, Untouched);
    size_t strictLength = 12345678;
    std::string why;
    const HexResult strict =
        ReadHexFileStrict(text::FromUtf8(HexPath()), strictImage, strictLength, why);
    if (strict == Converted) {
        if (strictLength > HexWorkImageSize) Fail("strict: length past the work image");
        if (!why.empty()) Fail("strict: a reason given for a converted file");
        for (size_t i = strictLength; i < strictImage.size(); ++i) {
            if (strictImage[i] != Untouched) Fail("strict: written past the length");
        }
    } else {
        // The strict reader may refuse for other reasons, but never for being unable to open the
        // file, and each refusal must come with a reason.
        if (strict == OpenFailed) Fail("strict: a regular file that could not be opened");
        if (why.empty()) Fail("strict: refused without a reason");
        if (strictLength != 12345678) Fail("strict: length written on failure");
        for (const uint8_t byte : strictImage) {
            if (byte != Untouched) Fail("strict: image written on failure");
        }
    }
    return 0;
}

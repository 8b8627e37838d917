#include "burn/Protocol.h"

#include <algorithm>
#include <string>
#include <vector>

#include "device/DeviceIds.h"
#include "platform/sync/Sleep.h"

namespace {

constexpr uint8_t InfoBlockAddressLow = 0x80;
constexpr uint8_t InfoBlockAddressHigh = 0xFF;
constexpr uint8_t InfoBlockLength = 8;
constexpr int WaitAfterReadBackMs = 100;
constexpr int WaitAfterInfoEraseMs = 200;
constexpr int WaitBetweenInfoWritesMs = 100;

// A command report of `length` bytes: id 5, the letter, bytes 2-5, and `fill` after that.
// Empty when length cannot hold the six meaningful bytes: such a report is never sent.
std::vector<uint8_t> CommandReport(size_t length, uint8_t letter, uint8_t b2, uint8_t b3,
                                   uint8_t b4, uint8_t b5, uint8_t fill = 0x00) {
    if (length < CommandReportLength) return {};
    std::vector<uint8_t> report(length, fill);
    report[0] = CommandReportId;
    report[1] = letter;
    report[2] = b2;
    report[3] = b3;
    report[4] = b4;
    report[5] = b5;
    return report;
}

// Returns false after noting where and why, when the caller wants to know.
bool Fail(ExchangeFailure* failure, const char* step, int block, std::string reason) {
    if (failure != nullptr) *failure = ExchangeFailure{step, block, std::move(reason)};
    return false;
}

// The device's own reason for a refused Set or Get, named by the request.
std::string Refused(const char* request, const device::IHidDevice& device) {
    const std::string why = device.LastError();
    return std::string(request) + ": " + (why.empty() ? "refused" : why);
}

bool Set(device::IHidDevice& device, std::span<const uint8_t> report, ExchangeFailure* failure,
         const char* step, int block = -1) {
    if (device.SetFeature(report)) return true;
    return Fail(failure, step, block, Refused("SetFeature", device));
}

bool Get(device::IHidDevice& device, std::span<uint8_t> report, ExchangeFailure* failure,
         const char* step, int block = -1) {
    if (device.GetFeature(report)) return true;
    return Fail(failure, step, block, Refused("GetFeature", device));
}

std::string TooShort(size_t length) {
    return "report length " + std::to_string(length) + " cannot carry the command";
}

// 'E' and 'U' repeat their letter through the whole report.
bool SendRepeatedLetter(device::IHidDevice& command, size_t length, uint8_t letter,
                        const char* step, ExchangeFailure* failure) {
    const std::vector<uint8_t> report =
        CommandReport(length, letter, letter, letter, letter, letter, letter);
    if (report.empty()) return Fail(failure, step, -1, TooShort(length));
    return Set(command, report, failure, step);
}

// The 'W' or 'R' set-up of the image area: address 0, length n, low byte first.
std::vector<uint8_t> ImageSetUp(size_t length, uint8_t letter, size_t imageLength) {
    return CommandReport(length, letter, 0x00, 0x00, static_cast<uint8_t>(imageLength & 0xFF),
                         static_cast<uint8_t>(imageLength >> 8));
}

// Whole blocks only, and a length the set-up report's 16 bits can carry.
bool ImageFits(std::span<const uint8_t> image) {
    return !image.empty() && image.size() % BlockSize == 0 && image.size() <= 0xFFFF;
}

std::string ImageDoesNotFit(std::span<const uint8_t> image) {
    return "an image of " + std::to_string(image.size()) + " bytes cannot be sent in blocks";
}

}  // namespace

std::string ExchangeFailure::Text() const {
    std::string text = step;
    if (block >= 0) text += " " + std::to_string(block);
    if (!reason.empty()) text += ": " + reason;
    return text;
}

bool WriteImage(device::IHidDevice& command, device::IHidDevice& data, size_t reportLength,
                std::span<const uint8_t> image, IExchangeContext& context,
                ExchangeFailure* failure) {
    if (!ImageFits(image)) return Fail(failure, "write", -1, ImageDoesNotFit(image));
    const std::vector<uint8_t> setUp = ImageSetUp(reportLength, 'W', image.size());
    if (setUp.empty()) return Fail(failure, "write set-up", -1, TooShort(reportLength));
    if (!Set(command, setUp, failure, "write set-up")) return false;

    std::vector<uint8_t> report(DataReportLength, 0x00);
    report[0] = DataReportId;
    report[1] = 'w';
    if (context.StopRequested()) return true;

    const int blocks = static_cast<int>(image.size() / BlockSize);
    for (int k = 0; k < blocks; ++k) {
        const auto block = image.subspan(k * BlockSize, BlockSize);
        std::copy(block.begin(), block.end(), report.begin() + 2);
        // The image's first byte reaches the loader only after all the others: block 0 goes
        // out with it zeroed now and whole once more at the end.
        if (k == 0) report[2] = 0x00;
        const bool accepted = data.SetFeature(report);
        if (context.StopRequested()) return true;
        if (!accepted) return Fail(failure, "write block", k, Refused("SetFeature", data));
        context.ReportProgress(k + 1, blocks);
        if (context.StopRequested()) return true;
    }

    // Neither result counts: a lost first byte shows in the read-back comparison.
    command.SetFeature(setUp);
    std::copy(image.begin(), image.begin() + BlockSize, report.begin() + 2);
    data.SetFeature(report);
    return true;
}

bool ReadBackImage(device::IHidDevice& command, device::IHidDevice& data, size_t reportLength,
                   std::span<const uint8_t> image, IExchangeContext& context,
                   ExchangeFailure* failure) {
    if (!ImageFits(image)) return Fail(failure, "read back", -1, ImageDoesNotFit(image));
    const std::vector<uint8_t> setUp = ImageSetUp(reportLength, 'R', image.size());
    if (setUp.empty()) return Fail(failure, "read-back set-up", -1, TooShort(reportLength));
    const bool accepted = command.SetFeature(setUp);
    if (context.StopRequested()) return true;
    if (!accepted) return Fail(failure, "read-back set-up", -1, Refused("SetFeature", command));

    std::vector<uint8_t> reply(DataReportLength, 0x00);
    reply[1] = 'r';
    const int blocks = static_cast<int>(image.size() / BlockSize);
    for (int k = 0; k < blocks; ++k) {
        if (context.StopRequested()) return true;
        // The buffer keeps the previous reply; only its report id travels, and that must be
        // ours, not whatever the device put there.
        reply[0] = DataReportId;
        if (!Get(data, reply, failure, "read back block", k)) return false;
        context.ReportProgress(k + 1, blocks);
        const auto block = image.subspan(k * BlockSize, BlockSize);
        const auto differs = std::mismatch(block.begin(), block.end(), reply.begin() + 2);
        if (differs.first != block.end()) {
            const auto byte = differs.first - block.begin();
            return Fail(failure, "compare block", k, "byte " + std::to_string(byte) + " differs");
        }
    }
    threads::SleepMs(WaitAfterReadBackMs);
    return true;
}

bool RewriteInfoBlock(device::IHidDevice& command, int32_t sensorByte, int32_t serial,
                      ExchangeFailure* failure) {
    const auto info = [](uint8_t letter) {
        return CommandReport(CommandReportLength, letter, InfoBlockAddressLow, InfoBlockAddressHigh,
                             InfoBlockLength, 0x00);
    };

    // Departure: the rewrite stops where the block could not be read or its write set-up was
    // refused. The block's first four bytes are kept and written back. If they could not be read,
    // the bytes in hand are not the device's; erasing and writing them would destroy the
    // block, so nothing further is sent.
    if (!Set(command, info('R'), failure, "information block read set-up")) return false;
    std::vector<uint8_t> kept = CommandReport(CommandReportLength, 'r', 0, 0, 0, 0);
    if (!Get(command, kept, failure, "information block read")) return false;
    std::vector<uint8_t> rest = CommandReport(CommandReportLength, 'r', 0, 0, 0, 0);
    command.GetFeature(rest);  // the second half is rewritten anyway

    // From here on only the last report decides, but for the write set-up: refused, the loader
    // still has the image's transfer open and the 'w' reports would land in the image (at
    // 0x200) while the block keeps no number, and the last report's success would call that
    // mouse good.
    command.SetFeature(CommandReport(CommandReportLength, 'e', 0xFF, 0x00, 0x00, 0x00));
    threads::SleepMs(WaitAfterInfoEraseMs);
    if (!Set(command, info('W'), failure, "information block write set-up")) return false;
    command.SetFeature(CommandReport(CommandReportLength, 'w', kept[2], kept[3], kept[4], kept[5]));
    threads::SleepMs(WaitBetweenInfoWritesMs);
    return Set(command,
               CommandReport(CommandReportLength, 'w', static_cast<uint8_t>(sensorByte & 0xFF),
                             0x00, static_cast<uint8_t>((serial >> 8) & 0xFF),
                             static_cast<uint8_t>(serial & 0xFF)),
               failure, "information block write");
}

bool SendEraseCommand(device::IHidDevice& command, size_t reportLength, ExchangeFailure* failure) {
    return SendRepeatedLetter(command, reportLength, 'E', "erase", failure);
}

bool SendBurnCommand(device::IHidDevice& command, size_t reportLength, ExchangeFailure* failure) {
    return SendRepeatedLetter(command, reportLength, 'U', "burn", failure);
}

bool SendCloseCommand(device::IHidDevice& command, size_t reportLength, ExchangeFailure* failure) {
    const std::vector<uint8_t> report = CommandReport(reportLength, 'Z', 0, 0, 0, 0);
    if (report.empty()) return Fail(failure, "close", -1, TooShort(reportLength));
    return Set(command, report, failure, "close");
}

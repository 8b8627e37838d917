// The feature-report exchanges of a burn: image write, read-back with comparison,
// information-block rewrite, and the single commands. Reports go to the command interface
// (report id 5) or the data interface (report id 6) as each exchange says; every exchange
// allocates its own buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "device/Hid.h"

// Why an exchange failed: the step ("erase", "write block", "compare block", ...), the block
// it was at (0 is the image's first 512 bytes; -1 when the step has none) and the reason
// ("SetFeature: Connection timed out", "byte 3 differs").
struct ExchangeFailure {
    std::string step;
    int block = -1;
    std::string reason;

    // "write block 7: SetFeature: Connection timed out"
    std::string Text() const;
};

// What an exchange needs from the run it belongs to.
class IExchangeContext {
public:
    virtual ~IExchangeContext() = default;
    // The operator asked this slot to stop (its run state is Ready, read under burnLock).
    virtual bool StopRequested() = 0;
    // blocksDone of blocksTotal transferred (after each block of a write or a read-back).
    virtual void ReportProgress(int blocksDone, int blocksTotal) = 0;
};

// Each exchange returns true when it completed, and also when it ended early because a stop
// was requested: the caller checks for a stop right after every exchange. When it returns
// false and failure is given, *failure says where and why.

// reportLength is L, the data interface's feature report length: the length of the 'W'
// set-up report. Image length must be a multiple of 512.
bool WriteImage(device::IHidDevice& command, device::IHidDevice& data, size_t reportLength,
                std::span<const uint8_t> image, IExchangeContext& context,
                ExchangeFailure* failure = nullptr);
bool ReadBackImage(device::IHidDevice& command, device::IHidDevice& data, size_t reportLength,
                   std::span<const uint8_t> image, IExchangeContext& context,
                   ExchangeFailure* failure = nullptr);
// sensorByte: low 8 bits used; serial: low 16 bits sent, high byte first.
bool RewriteInfoBlock(device::IHidDevice& command, int32_t sensorByte, int32_t serial,
                      ExchangeFailure* failure = nullptr);

// 'E', 'U', 'Z'
bool SendEraseCommand(device::IHidDevice& command, size_t reportLength,
                      ExchangeFailure* failure = nullptr);
bool SendBurnCommand(device::IHidDevice& command, size_t reportLength,
                     ExchangeFailure* failure = nullptr);
bool SendCloseCommand(device::IHidDevice& command, size_t reportLength,
                      ExchangeFailure* failure = nullptr);

// The feature-report exchanges against a device whose every answer the fuzzer chooses:
// accepted or refused reports, replies of any contents, refusals that leave bytes behind,
// and a stop at any moment. Checked on every call: nothing is sent after a stop was seen,
// every report has the length and id its interface takes, a refused reply is never used,
// and a read-back passes only when every block the device returned equals the image.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "burn/Protocol.h"
#include "device/DeviceIds.h"
#include "platform/sync/Sleep.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "protocol broken: %s\n", what);
    std::abort();
}

class NoSleep : public threads::ISleeper {
public:
    void SleepFor(std::chrono::milliseconds) override {}
};

struct Run {
    explicit Run(FuzzedDataProvider& provider) : input(provider) {}
    FuzzedDataProvider& input;
    bool stopped = false;
    size_t commandLength = 0;                       // what the set-up reports of this run must be
    std::vector<std::vector<uint8_t>> dataReplies;  // every accepted 'r' reply, in order
    std::vector<uint8_t> keptReply;                 // the first accepted info-block reply
    std::vector<std::vector<uint8_t>> commandSent;  // every command report sent
    std::vector<bool> commandAccepted;              // and whether the device took it
};

class FakeHandle : public device::IHidDevice {
public:
    FakeHandle(Run& run, bool isData) : m_run(run), m_isData(isData) {}
    device::HidAttributes GetAttributes() override { return {}; }
    device::HidCaps GetCaps() override { return {}; }

    bool SetFeature(std::span<const uint8_t> report) override {
        if (m_run.stopped) Fail("a report sent after the stop");
        if (m_isData) {
            if (report.size() != DataReportLength || report[0] != DataReportId) {
                Fail("data report of the wrong length or id");
            }
        } else {
            if ((report.size() != CommandReportLength && report.size() != m_run.commandLength) ||
                report.size() < CommandReportLength || report[0] != CommandReportId) {
                Fail("command report of the wrong length or id");
            }
            m_run.commandSent.emplace_back(report.begin(), report.end());
        }
        const bool accepted = m_run.input.ConsumeBool();
        if (!m_isData) m_run.commandAccepted.push_back(accepted);
        return accepted;
    }

    bool GetFeature(std::span<uint8_t> report) override {
        if (m_run.stopped) Fail("a reply asked for after the stop");
        const size_t expected = m_isData ? DataReportLength : CommandReportLength;
        const uint8_t id = m_isData ? DataReportId : CommandReportId;
        if (report.size() != expected || report[0] != id) Fail("reply buffer of the wrong size");
        const int how = m_run.input.ConsumeIntegralInRange<int>(0, 3);
        // Whatever the device sends lands in the buffer, refused or not.
        const size_t count = how == 0 ? 0 : m_run.input.ConsumeIntegralInRange<size_t>(0, expected);
        std::vector<uint8_t> bytes = m_run.input.ConsumeBytes<uint8_t>(count);
        if (how == 3 && m_isData && m_image != nullptr && m_block < m_image->size() / BlockSize) {
            // The right block, perhaps with a byte changed: replies that should pass do occur.
            bytes.assign(DataReportLength, 0);
            bytes[0] = DataReportId;
            bytes[1] = 'r';
            std::copy_n(m_image->begin() + m_block * BlockSize, BlockSize, bytes.begin() + 2);
            if (m_run.input.ConsumeBool()) bytes[2 + m_run.input.ConsumeIntegral<uint8_t>()] ^= 1;
        }
        std::copy_n(bytes.begin(), std::min(bytes.size(), report.size()), report.begin());
        const bool whole = how != 1 && bytes.size() == expected;
        if (whole && m_isData) {
            m_run.dataReplies.emplace_back(report.begin(), report.end());
            ++m_block;
        }
        if (whole && !m_isData && m_run.keptReply.empty()) {
            m_run.keptReply.assign(report.begin(), report.end());
        }
        if (!whole && !m_isData && m_run.keptReply.empty()) m_keptRefused = true;
        return whole;
    }

    void SetImage(const std::vector<uint8_t>* image) { m_image = image; }
    bool KeptRefused() const { return m_keptRefused; }

private:
    Run& m_run;
    bool m_isData;
    const std::vector<uint8_t>* m_image = nullptr;
    size_t m_block = 0;
    bool m_keptRefused = false;
};

class Context : public IExchangeContext {
public:
    explicit Context(Run& run) : m_run(run) {}
    bool StopRequested() override {
        if (!m_run.stopped && m_run.input.ConsumeIntegralInRange<int>(0, 15) == 0) {
            m_run.stopped = true;
        }
        return m_run.stopped;
    }
    void ReportProgress(int done, int total) override {
        if (done < 1 || done > total) Fail("progress out of range");
    }

private:
    Run& m_run;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NoSleep noSleep;
    static const bool installed = (threads::InstallSleeper(&noSleep), true);
    (void)installed;

    FuzzedDataProvider input(data, size);
    Run run(input);
    FakeHandle command(run, false);
    FakeHandle dataHandle(run, true);
    Context context(run);

    const int operation = input.ConsumeIntegralInRange<int>(0, 5);
    run.commandLength = input.ConsumeIntegralInRange<size_t>(0, 80);
    const size_t blocks = input.ConsumeIntegralInRange<size_t>(0, 4);
    std::vector<uint8_t> image(blocks * BlockSize + (input.ConsumeBool() ? 0 : 1));
    for (uint8_t& byte : image) byte = static_cast<uint8_t>(&byte - image.data()) * 7;
    dataHandle.SetImage(&image);

    switch (operation) {
        case 0:
            WriteImage(command, dataHandle, run.commandLength, image, context);
            break;
        case 1: {
            const bool passed =
                ReadBackImage(command, dataHandle, run.commandLength, image, context);
            if (passed && !run.stopped) {
                if (run.dataReplies.size() != image.size() / BlockSize)
                    Fail("a block not read back");
                for (size_t k = 0; k < run.dataReplies.size(); ++k) {
                    if (!std::equal(image.begin() + k * BlockSize,
                                    image.begin() + (k + 1) * BlockSize,
                                    run.dataReplies[k].begin() + 2)) {
                        Fail("a read-back passed with a different block");
                    }
                }
            }
            break;
        }
        case 2: {
            const int32_t sensor = input.ConsumeIntegral<int32_t>();
            const int32_t serial = input.ConsumeIntegral<int32_t>();
            const bool done = RewriteInfoBlock(command, sensor, serial);
            if (command.KeptRefused()) {
                // The block's first half is unknown: nothing may be erased or written.
                if (done || run.commandSent.size() != 1)
                    Fail("info block rewritten from a refused reply");
                break;
            }
            // A refused write set-up ends it: a 'w' after it would land in whatever transfer
            // the device still has open.
            bool setUpRefused = false;
            for (size_t k = 0; k < run.commandSent.size(); ++k) {
                if (run.commandSent[k][1] != 'W' || run.commandAccepted[k]) continue;
                setUpRefused = true;
                if (done || k + 1 != run.commandSent.size())
                    Fail("info block written after its set-up was refused");
            }
            if (setUpRefused) break;
            // The first half goes back as the device gave it.
            bool foundKept = false;
            for (const auto& sent : run.commandSent) {
                if (sent[1] == 'w' && !run.keptReply.empty() &&
                    std::equal(sent.begin() + 2, sent.begin() + 6, run.keptReply.begin() + 2)) {
                    foundKept = true;
                }
            }
            if (run.commandSent.size() > 2 && !foundKept) Fail("info block's first half not kept");
            break;
        }
        case 3:
            SendEraseCommand(command, run.commandLength);
            break;
        case 4:
            SendBurnCommand(command, run.commandLength);
            break;
        default:
            SendCloseCommand(command, run.commandLength);
            break;
    }
    return 0;
}

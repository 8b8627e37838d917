// What a mouse does with the feature reports it is sent: its boot loader (ISP mode) and the
// one request its product firmware answers (application mode). No transport here: the
// in-process simulated mice and the uhid server of the test VM both drive this model, so it
// depends on the standard library alone. Not thread-safe; the transport serialises calls.
//
// Reports are told apart by their report id, whichever interface carried them:
//   id 5 (command report): byte 1 the letter, bytes 2-5 address/length or four data bytes.
//        A Set needs at least 6 bytes (longer is accepted: the set-up and single commands
//        arrive padded to the data interface's length). A Get is answered with 6 bytes.
//   id 6 (data report): byte 1 the letter, bytes 2-513 one 512-byte block. A Set needs 514
//        bytes; a Get is answered with 514 bytes.
// A Get is answered into the caller's buffer; a buffer longer than the answer is a short
// reply and refused, a shorter one receives the answer cut to its size (as hidraw does).
// The letter preset in a Get buffer is never looked at: a Get carries only the report id.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace device::sim {

class LoaderModel {
public:
    enum class Mode { Application, Isp };

    static constexpr size_t MemorySize = 0x10000;
    static constexpr uint32_t InfoBlockAddress = 0xFF80;
    static constexpr size_t InfoBlockSize = 8;
    static constexpr uint32_t BurnRecordAddress = 0xFCF0;
    static constexpr size_t BurnRecordSize = 4;
    static constexpr uint8_t LimitedMarker = 'a';  // byte 0 of the record on a limited mouse
    static constexpr size_t CommandReportLength = 6;
    static constexpr size_t DataReportLength = 514;
    static constexpr size_t BlockSize = 512;

    explicit LoaderModel(Mode mode = Mode::Isp);

    // true = the report reached the loader and was accepted.
    bool SetReport(std::span<const uint8_t> report);
    bool GetReport(std::span<uint8_t> report);

    Mode GetMode() const { return m_mode; }
    // The mouse restarted into its boot loader (the transport re-attaches it). Any open
    // read or write is forgotten, as on a reset; memory stays.
    void EnterIsp();
    void Reset();  // a reset that keeps the mode: open transfers forgotten, memory kept
    // true once after an accepted 'u': the mouse wants to leave and come back in ISP mode.
    bool TakeLeaveRequest();
    // Application mode answers its Get with this many bytes (its interface's feature length).
    void SetApplicationReportLength(size_t length) { m_appReportLength = length; }
    // The byte after 0xF9 in application mode's answer to 'I': 0x02 agrees to restart.
    void SetApplicationAnswer(uint8_t answer) { m_appAnswer = answer; }

    // The remaining-burns record. Limited: 'a', 0, 0, counter with burnsDone bits set
    // (0 -> 0x00, 1 -> 0x01 ... 8 or more -> 0xFF). Not limited: four erased bytes.
    void SetLimited(bool limited, int burnsDone);
    void SetBurnRecord(const std::array<uint8_t, BurnRecordSize>& record);
    std::array<uint8_t, BurnRecordSize> BurnRecord() const;
    void SetInfoBlock(const std::array<uint8_t, InfoBlockSize>& block);
    std::array<uint8_t, InfoBlockSize> InfoBlock() const;

    const std::vector<uint8_t>& Memory() const { return m_memory; }
    // Writes straight into memory (test set-up); bytes past the end are dropped.
    void Poke(uint32_t address, std::span<const uint8_t> bytes);

    // Where the next 'w' or 'r' lands; false when no transfer is open.
    bool NextWriteAddress(uint32_t& address) const;
    bool NextReadAddress(uint32_t& address) const;

    int EraseCount() const { return m_eraseCount; }
    int BurnCount() const { return m_burnCount; }  // accepted 'U'
    bool Closed() const { return m_closed; }       // 'Z' seen since the last 'E'

    // CRC-32 (IEEE, as zlib) of memory [0, length): the image the mouse now holds.
    uint32_t ImageChecksum(size_t length) const;
    static uint32_t Crc32(std::span<const uint8_t> bytes);

private:
    struct Transfer {
        uint32_t address = 0;
        uint32_t remaining = 0;
    };

    bool SetCommand(std::span<const uint8_t> report);
    bool SetData(std::span<const uint8_t> report);
    bool SetApplication(std::span<const uint8_t> report);
    bool Write(std::span<const uint8_t> bytes);
    bool Read(std::span<uint8_t> bytes);
    static bool OpenTransfer(std::span<const uint8_t> report, Transfer& transfer);
    void EraseImageArea();

    Mode m_mode;
    std::vector<uint8_t> m_memory;
    Transfer m_write;
    Transfer m_read;
    bool m_identifyAnswered = false;  // application mode: 'I' seen, its answer pending
    bool m_leaveRequested = false;
    size_t m_appReportLength = 9;
    uint8_t m_appAnswer = 0x02;
    int m_eraseCount = 0;
    int m_burnCount = 0;
    bool m_closed = false;
};

}  // namespace device::sim

/*
 * Simulates a device and its boot loader for tests, as a byte array of MemorySize that starts
 * blank (0xFF). The array holds an information block and a burn record that an image erase leaves
 * in place. In Application mode the model answers only an 'I' identify command and records a 'u'
 * leave request. After EnterIsp, command reports (id 5) erase, open write or read transfers,
 * program the burn record and close. Data reports (id 6) stream bytes into the open write
 * transfer, and get-report calls stream bytes out of the open read transfer. A transfer is an
 * address and a remaining count, and each block moves it forward.
 */
#include "device/sim/LoaderModel.h"

#include <algorithm>

namespace device::sim {
namespace {

constexpr uint8_t CommandId = 5;
constexpr uint8_t DataId = 6;

// Half-open range: [start, start + size).
bool Inside(uint32_t address, uint32_t start, size_t size) {
    return address >= start && address < start + size;
}

}  // namespace

LoaderModel::LoaderModel(Mode mode) : m_mode(mode), m_memory(MemorySize, 0xFF) {
    // A fresh part: blank flash, an information block with four distinctive kept bytes.
    SetInfoBlock({0x5A, 0xA5, 0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF});
}

bool LoaderModel::SetReport(std::span<const uint8_t> report) {
    // Every report needs at least its id byte and a command byte.
    if (report.size() < 2) return false;
    if (m_mode == Mode::Application) return SetApplication(report);
    if (report[0] == CommandId) return SetCommand(report);
    if (report[0] == DataId) return SetData(report);
    return false;
}

bool LoaderModel::SetApplication(std::span<const uint8_t> report) {
    if (report[0] != CommandId) return false;
    // Any application command clears the flag, so GetReport answers only while the last command
    // was 'I'.
    m_identifyAnswered = false;
    switch (report[1]) {
        case 'I':
            m_identifyAnswered = true;
            return true;
        case 'u':
            m_leaveRequested = true;
            return true;
        default:
            return false;
    }
}

bool LoaderModel::SetCommand(std::span<const uint8_t> report) {
    // Command reports must be full length even when the command uses fewer bytes.
    if (report.size() < CommandReportLength) return false;
    switch (report[1]) {
        // Erases all memory except the information block and the burn record, drops both
        // transfers, clears the closed flag and counts the erase.
        case 'E':
            EraseImageArea();
            m_write = {};
            m_read = {};
            m_closed = false;
            ++m_eraseCount;
            return true;
        case 'W':
            return OpenTransfer(report, m_write);
        case 'R':
            return OpenTransfer(report, m_read);
        case 'w':
            // Writes the four bytes after the command byte into the open write transfer.
            return Write(report.subspan(2, 4));
        case 'e':
            // Blanks only the information block.
            std::fill_n(m_memory.begin() + InfoBlockAddress, InfoBlockSize, 0xFF);
            return true;
        case 'U':
            // When the burn record is marked limited, its fourth byte gains one more low set bit,
            // so 0x03 becomes 0x07. The burn count grows either way.
            if (m_memory[BurnRecordAddress] == LimitedMarker) {
                uint8_t& counter = m_memory[BurnRecordAddress + 3];
                counter = static_cast<uint8_t>((counter << 1) | 1);
            }
            ++m_burnCount;
            return true;
        case 'Z':
            m_write = {};
            m_read = {};
            m_closed = true;
            return true;
        default:
            return false;
    }
}

bool LoaderModel::SetData(std::span<const uint8_t> report) {
    // A data report carries 'w' at byte 1 followed by one BlockSize block.
    if (report.size() < DataReportLength || report[1] != 'w') return false;
    return Write(report.subspan(2, BlockSize));
}

bool LoaderModel::GetReport(std::span<uint8_t> report) {
    if (report.empty()) return false;
    const uint8_t id = report[0];
    if (m_mode == Mode::Application) {
        // Answers with zeros, except 0xF9 at byte 1 and m_appAnswer at byte 2, for a buffer no
        // longer than m_appReportLength.
        if (id != CommandId || !m_identifyAnswered || report.size() > m_appReportLength) {
            return false;
        }
        std::fill(report.begin(), report.end(), 0);
        report[0] = CommandId;
        if (report.size() > 1) report[1] = 0xF9;
        if (report.size() > 2) report[2] = m_appAnswer;
        return true;
    }
    const size_t answer = id == CommandId ? CommandReportLength
                          : id == DataId  ? DataReportLength
                                          : 0;
    // The buffer's length must not exceed the answer's length for its id, and a read transfer must
    // be open.
    if (answer == 0 || report.size() > answer || m_read.remaining == 0) return false;
    // Build the whole answer, then hand over as much as the caller's buffer holds.
    std::vector<uint8_t> reply(answer, 0);
    reply[0] = id;
    reply[1] = 'r';
    // The transfer advances by the full answer's payload even when the caller's buffer holds fewer
    // bytes.
    Read(std::span(reply).subspan(2));
    std::copy_n(reply.begin(), report.size(), report.begin());
    return true;
}

bool LoaderModel::OpenTransfer(std::span<const uint8_t> report, Transfer& transfer) {
    // Little-endian: bytes 00 10 40 00 give address 0x1000 and length 0x40.
    const uint32_t address = report[2] | (report[3] << 8);
    const uint32_t length = report[4] | (report[5] << 8);
    if (address + length > MemorySize) return false;
    transfer = {address, length};
    return true;
}

bool LoaderModel::Write(std::span<const uint8_t> bytes) {
    if (m_write.remaining == 0) return false;
    // The last block may be partial. With 3 bytes remaining and a 4-byte block, 3 bytes are
    // written, and later writes fail.
    const uint32_t count = std::min<uint32_t>(m_write.remaining, bytes.size());
    std::copy_n(bytes.begin(), count, m_memory.begin() + m_write.address);
    m_write.address += count;
    m_write.remaining -= count;
    return true;
}

bool LoaderModel::Read(std::span<uint8_t> bytes) {
    if (m_read.remaining == 0) return false;
    // As with writes, the last block is cut to the bytes remaining in the transfer.
    const uint32_t count = std::min<uint32_t>(m_read.remaining, bytes.size());
    std::copy_n(m_memory.begin() + m_read.address, count, bytes.begin());
    m_read.address += count;
    m_read.remaining -= count;
    return true;
}

void LoaderModel::EraseImageArea() {
    for (uint32_t address = 0; address < MemorySize; ++address) {
        if (Inside(address, InfoBlockAddress, InfoBlockSize) ||
            Inside(address, BurnRecordAddress, BurnRecordSize)) {
            continue;
        }
        m_memory[address] = 0xFF;
    }
}

// Switching to the boot loader keeps the memory and clears the transfers and flags.
void LoaderModel::EnterIsp() {
    m_mode = Mode::Isp;
    Reset();
}

void LoaderModel::Reset() {
    m_write = {};
    m_read = {};
    m_identifyAnswered = false;
    m_leaveRequested = false;
}

// One-shot: a second call returns false until another 'u' arrives.
bool LoaderModel::TakeLeaveRequest() {
    const bool requested = m_leaveRequested;
    m_leaveRequested = false;
    return requested;
}

void LoaderModel::SetLimited(bool limited, int burnsDone) {
    if (!limited) {
        // An all-0xFF record lacks the marker, so 'U' leaves it unchanged.
        SetBurnRecord({0xFF, 0xFF, 0xFF, 0xFF});
        return;
    }
    // burnsDone sets that many low bits after clamping to 0–8. For example, 3 gives 0x07 and 8
    // gives 0xFF.
    const int bits = std::clamp(burnsDone, 0, 8);
    SetBurnRecord({LimitedMarker, 0x00, 0x00, static_cast<uint8_t>((1u << bits) - 1)});
}

void LoaderModel::SetBurnRecord(const std::array<uint8_t, BurnRecordSize>& record) {
    Poke(BurnRecordAddress, record);
}

std::array<uint8_t, LoaderModel::BurnRecordSize> LoaderModel::BurnRecord() const {
    std::array<uint8_t, BurnRecordSize> record{};
    std::copy_n(m_memory.begin() + BurnRecordAddress, BurnRecordSize, record.begin());
    return record;
}

void LoaderModel::SetInfoBlock(const std::array<uint8_t, InfoBlockSize>& block) {
    Poke(InfoBlockAddress, block);
}

std::array<uint8_t, LoaderModel::InfoBlockSize> LoaderModel::InfoBlock() const {
    std::array<uint8_t, InfoBlockSize> block{};
    std::copy_n(m_memory.begin() + InfoBlockAddress, InfoBlockSize, block.begin());
    return block;
}

void LoaderModel::Poke(uint32_t address, std::span<const uint8_t> bytes) {
    // Bytes that would land past the end of memory are dropped.
    for (size_t i = 0; i < bytes.size() && address + i < MemorySize; ++i) {
        m_memory[address + i] = bytes[i];
    }
}

// The address is given even when no transfer is open. The return value says whether one is.
bool LoaderModel::NextWriteAddress(uint32_t& address) const {
    address = m_write.address;
    return m_write.remaining != 0;
}

bool LoaderModel::NextReadAddress(uint32_t& address) const {
    address = m_read.address;
    return m_read.remaining != 0;
}

uint32_t LoaderModel::ImageChecksum(size_t length) const {
    // A length beyond the memory is cut to the memory's size.
    return Crc32(std::span(m_memory).first(std::min(length, m_memory.size())));
}

uint32_t LoaderModel::Crc32(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        // This is the standard reflected CRC-32. The mask 0u - (crc & 1) is all ones exactly when
        // the low bit is set, and then the polynomial is applied.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace device::sim

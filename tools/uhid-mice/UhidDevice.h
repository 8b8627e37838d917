// One virtual HID device made through /dev/uhid: the kernel gives it a hidraw node and hands
// every feature-report request for it to us, to be answered with a reply. Closing the
// descriptor unplugs the device. Owns the descriptor; belongs to one thread.
#pragma once

#include <linux/uhid.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace uhidmice {

struct UhidIdentity {
    std::string name;  // HID_NAME
    // HID_PHYS and HID_UNIQ: a device without a USB parent is grouped with the other
    // interfaces of its mouse by these two, so both interfaces of a mouse share them.
    std::string phys;
    std::string uniq;
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t version = 0;
    std::span<const uint8_t> reportDescriptor;
};

class UhidDevice {
public:
    // nullptr, with the reason in error, when the device cannot be made.
    static std::unique_ptr<UhidDevice> Create(const UhidIdentity& identity, std::string& error);

    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    int Fd() const { return m_fd; }
    // One event from the kernel; false when the descriptor fails.
    bool ReadEvent(uhid_event& event);
    // Every request the kernel hands over must be answered, or its caller waits for seconds.
    bool ReplyGetReport(uint32_t requestId, bool accepted, std::span<const uint8_t> report);
    bool ReplySetReport(uint32_t requestId, bool accepted);

private:
    explicit UhidDevice(int fd) : m_fd(fd) {}
    bool Send(const uhid_event& event);

    int m_fd;
};

}  // namespace uhidmice

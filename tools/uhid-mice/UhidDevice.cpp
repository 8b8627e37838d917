/*
 * Builds uhid events by hand and moves them whole across the /dev/uhid descriptor. Create fills a
 * zeroed CREATE2 request from the identity, opens /dev/uhid and writes the request; the device
 * exists only once that write succeeds. Replies to the kernel's get and set report requests go
 * through Send, which counts anything short of a full event as failure. Reads take one event at a
 * time into the caller's buffer. The destructor closes the descriptor, which unplugs the device.
 */
#include "UhidDevice.h"

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace uhidmice {

namespace {

// The fixed-size text fields of the create request; too long a text is an error, not cut.
template <size_t N>
bool CopyField(uint8_t (&field)[N], const std::string& text) {
    // The field needs room for the terminating zero, so a text exactly as long as the field is
    // refused; for N = 64 at most 63 characters fit.
    if (text.size() >= N) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

std::unique_ptr<UhidDevice> UhidDevice::Create(const UhidIdentity& identity, std::string& error) {
    auto event = std::make_unique<uhid_event>();
    // Zeroing first leaves every request field not set below at zero, and makes the name fields
    // zero-padded past their text.
    std::memset(event.get(), 0, sizeof *event);
    event->type = UHID_CREATE2;
    uhid_create2_req& request = event->u.create2;
    if (!CopyField(request.name, identity.name) || !CopyField(request.phys, identity.phys) ||
        !CopyField(request.uniq, identity.uniq) ||
        identity.reportDescriptor.size() > sizeof request.rd_data) {
        error = "name, phys, uniq or report descriptor too long for uhid";
        return nullptr;
    }
    request.rd_size = static_cast<uint16_t>(identity.reportDescriptor.size());
    std::copy(identity.reportDescriptor.begin(), identity.reportDescriptor.end(), request.rd_data);
    request.bus = BUS_USB;
    request.vendor = identity.vendor;
    request.product = identity.product;
    request.version = identity.version;

    const int fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open /dev/uhid: ") + std::strerror(errno);
        return nullptr;
    }
    // If Send fails, the unique_ptr's destruction closes the descriptor, so no half-made device
    // stays open.
    std::unique_ptr<UhidDevice> device(new UhidDevice(fd));
    if (!device->Send(*event)) {
        error = std::string("uhid refused the device: ") + std::strerror(errno);
        return nullptr;
    }
    return device;
}

UhidDevice::~UhidDevice() {
    close(m_fd);
}

bool UhidDevice::ReadEvent(uhid_event& event) {
    // A failed read returns -1, which is below the size of the type field and so reports failure.
    const ssize_t got = read(m_fd, &event, sizeof event);
    // Every event carries at least its type.
    return got >= static_cast<ssize_t>(sizeof event.type);
}

bool UhidDevice::ReplyGetReport(uint32_t requestId, bool accepted,
                                std::span<const uint8_t> report) {
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof *event);
    event->type = UHID_GET_REPORT_REPLY;
    uhid_get_report_reply_req& reply = event->u.get_report_reply;
    reply.id = requestId;
    // A report too large for the reply's data buffer is answered as an error, the same as a
    // refused one, rather than cut.
    if (accepted && report.size() <= sizeof reply.data) {
        reply.size = static_cast<uint16_t>(report.size());
        std::copy(report.begin(), report.end(), reply.data);
    } else {
        reply.err = EIO;
    }
    return Send(*event);
}

bool UhidDevice::ReplySetReport(uint32_t requestId, bool accepted) {
    auto event = std::make_unique<uhid_event>();
    std::memset(event.get(), 0, sizeof *event);
    event->type = UHID_SET_REPORT_REPLY;
    event->u.set_report_reply.id = requestId;
    // A refused set is answered with EIO too, so its caller gets an error at once instead of
    // waiting.
    event->u.set_report_reply.err = accepted ? 0 : EIO;
    return Send(*event);
}

bool UhidDevice::Send(const uhid_event& event) {
    const ssize_t written = write(m_fd, &event, sizeof event);
    return written == static_cast<ssize_t>(sizeof event);
}

}  // namespace uhidmice

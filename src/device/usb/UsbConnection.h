// One boot-loader mouse held through usbfs with libusb-1.0: its HID interfaces taken from the
// kernel's HID driver once, when the tool binds the mouse, and given back when the tool lets
// it go. Feature reports travel as the HID class requests SET_REPORT / GET_REPORT on endpoint
// 0, each with its own timeout.
//
// Why not hidraw: the HID driver gives a feature request up to 5 s and hidraw serialises
// every node of the system behind one lock while a request is out (see device/Hid.h), so one
// silent mouse stalls every slot. usbfs holds no lock across devices and the timeout is ours.
//
// Thread-safe: the slot's worker and the UI thread may speak to the mouse at once; each
// connection has its own libusb context, so no mouse ever waits on another's transfers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct libusb_context;
struct libusb_device_handle;

namespace device::usb {

class UsbConnection {
public:
    // Opens nodePath ("/dev/bus/usb/001/005"), detaches the kernel's driver from each of
    // interfaces and claims them. nullptr with reason set when any step fails; whatever was
    // taken by then is given back.
    static std::unique_ptr<UsbConnection> Open(const std::string& nodePath,
                                               const std::vector<int>& interfaces, int timeoutMs,
                                               std::string& reason);
    // Releases the interfaces and hands them back to the kernel's driver (nothing to give back
    // once the mouse is gone). A mouse whose last request timed out is not handed back: the
    // driver's probe would wait out its own timeouts (seconds) on a mouse that answers nothing,
    // inside this call; it binds again when the mouse is plugged in anew.
    ~UsbConnection();
    UsbConnection(const UsbConnection&) = delete;
    UsbConnection& operator=(const UsbConnection&) = delete;

    // Byte 0 of report is the report id (see device/Hid.h). True only when the whole report
    // went out (Set) or came back (Get); otherwise reason says why ("timed out after 1000 ms",
    // "device gone", "short reply 3 of 6", a system error).
    bool SetReport(int interfaceNumber, std::span<const uint8_t> report, std::string& reason);
    bool GetReport(int interfaceNumber, std::span<uint8_t> report, std::string& reason);

    int TimeoutMs() const { return m_timeoutMs; }
    // The slowest request the mouse answered so far, in microseconds, and how many it answered:
    // what the timeout is measured against.
    uint64_t SlowestAnswerUs() const { return m_slowestUs.load(); }
    uint64_t Answered() const { return m_answered.load(); }

private:
    UsbConnection() = default;
    void NoteAnswer(uint64_t microseconds);

    int m_fd = -1;
    libusb_context* m_context = nullptr;
    libusb_device_handle* m_handle = nullptr;
    std::vector<int> m_claimed;
    std::vector<int> m_detached;  // the interfaces whose kernel driver is to be given back
    int m_timeoutMs = 0;
    std::atomic<uint64_t> m_slowestUs{0};
    std::atomic<uint64_t> m_answered{0};
    std::atomic<bool> m_silent{false};  // the last request timed out
};

}  // namespace device::usb

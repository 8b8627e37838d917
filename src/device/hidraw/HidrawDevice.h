// One opened hidraw node. Identity and capabilities are read from the node itself when it is
// opened; feature reports go straight through the hidraw ioctls. Owns its file descriptor;
// belongs to one thread.
#pragma once

#include <memory>
#include <string>

#include "device/Hid.h"

namespace device::hidraw {

class HidrawDevice : public IHidDevice {
public:
    // nullptr when the node cannot be opened or is not a hidraw node (or is gone); error then
    // holds the errno of the failure.
    static std::unique_ptr<HidrawDevice> Open(const std::string& path, int& error);

    ~HidrawDevice() override;
    HidrawDevice(const HidrawDevice&) = delete;
    HidrawDevice& operator=(const HidrawDevice&) = delete;

    // The node knows vendor and product but not the USB device's release number.
    void SetVersionNumber(uint16_t version) { m_attributes.VersionNumber = version; }

    HidAttributes GetAttributes() override { return m_attributes; }
    HidCaps GetCaps() override { return m_caps; }
    bool SetFeature(std::span<const uint8_t> report) override;
    bool GetFeature(std::span<uint8_t> report) override;
    std::string LastError() const override { return m_lastError; }

private:
    // Keeps why a request failed: the errno, or a short transfer of done of wanted bytes.
    bool Failed(int error, int done, size_t wanted, const char* shortWhat, int64_t elapsedMs);

    explicit HidrawDevice(int fd) : m_fd(fd) {}
    bool ReadIdentity();

    int m_fd;
    HidAttributes m_attributes;
    HidCaps m_caps;
    std::string m_lastError;
};

}  // namespace device::hidraw

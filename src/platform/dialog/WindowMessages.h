// Message and notification numbers of the dialog layer. They keep the Windows values so
// the private messages 2025/2026 and the device-change codes read the same everywhere.
#pragma once

#include <cstdint>

namespace dialog {

constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_INITDIALOG = 0x0110;
constexpr uint32_t WM_COMMAND = 0x0111;        // wParam: LOWORD control id, HIWORD notification
constexpr uint32_t WM_SYSCOMMAND = 0x0112;     // wParam: command id (About = 0x0010)
constexpr uint32_t WM_CTLCOLORSTATIC = 0x0138; // wParam: canvas::ICanvas*, lParam: control id
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;  // lParam: MakePointParam(client point)
constexpr uint32_t WM_DEVICECHANGE = 0x0219;   // wParam: event code
constexpr uint32_t WM_USER = 0x0400;

constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

// WM_COMMAND notification codes.
constexpr uint16_t BN_CLICKED = 0;
constexpr uint16_t CBN_SELCHANGE = 1;
constexpr uint16_t EN_CHANGE = 0x0300;
constexpr uint16_t TCN_SELCHANGE = 0x0551;  // delivered as a WM_COMMAND here, not WM_NOTIFY

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

constexpr uintptr_t MakeCommandParam(int controlId, uint16_t notification) {
    return (static_cast<uintptr_t>(notification) << 16) | (static_cast<uint16_t>(controlId));
}
constexpr int CommandControlId(uintptr_t wParam) { return static_cast<int>(wParam & 0xFFFF); }
constexpr uint16_t CommandNotification(uintptr_t wParam) {
    return static_cast<uint16_t>((wParam >> 16) & 0xFFFF);
}
constexpr intptr_t MakePointParam(int x, int y) {
    return static_cast<intptr_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                                 static_cast<uint16_t>(x));
}
constexpr int PointParamX(intptr_t lParam) { return static_cast<int16_t>(lParam & 0xFFFF); }
constexpr int PointParamY(intptr_t lParam) { return static_cast<int16_t>((lParam >> 16) & 0xFFFF); }

}  // namespace dialog

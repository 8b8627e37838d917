// The settings dialog (template 129): shows config.ini's settings and the slots' serial
// numbers, checks what is typed, converts chosen HEX files, and hands the results back to
// the main dialog's OnSettings, which stores them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/ConfigFile.h"
#include "platform/dialog/DialogWindow.h"
#include "res/DialogTemplates.h"

class CSettingDialog : public dialog::IDialogHandler {
public:
    // Controls of template 129 the dialog addresses (the slot serial grid: res::Grid*Id).
    enum Control : int {
        IDC_TAB = 1018,
        IDC_FIRMWARE_SELECT = 1019,
        IDC_FIRMWARE_EDIT = 1020,
        IDC_VID_EDIT = 1035,
        IDC_PID_EDIT = 1036,
        IDC_VID_LABEL = 1037,
        IDC_PID_LABEL = 1038,
        IDC_VID_MARK = 1039,
        IDC_PID_MARK = 1040,
        IDC_SERIAL_TEXT = 1041,
        IDC_SERIAL_LABEL = 1042,
        IDC_SERIAL_INCREASE = 1043,
        IDC_SENSOR_MARK = 1045,
        IDC_SENSOR_LABEL = 1046,
        IDC_SENSOR_COMBO = 1049,
        IDC_ISP_SELECT = 1098,
        IDC_ISP_EDIT = 1099,
        IDC_ISP_CHECK = 1100,
    };

    CSettingDialog() = default;
    CSettingDialog(const CSettingDialog&) = delete;
    CSettingDialog& operator=(const CSettingDialog&) = delete;

    // dialog::IDialogHandler
    void OnAttach(dialog::IDialogWindow* window) override;
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    bool OnInitDialog();
    // true: controls -> members; false: members -> controls.
    void DoDataExchange(bool saveAndValidate);
    void OnTabSelChange();
    void OnSelectFirmware();
    void OnSelectIsp();
    void OnSerialTextChange();
    void OnSlotSerialChange(int editId);
    void OnSensorSelChange();
    void OnSerialIncreaseClick();
    void OnIspCheckClick();
    void OnOK();

    // Hexadecimal text to a 16-bit value, the way the station always read it: A-F and a-f
    // are 10-15, every other character counts as its code minus '0', modulo 65,536.
    static uint16_t HexTextToValue(std::u16string_view text);

    // ---- members ----
    std::u16string m_firmwarePath;
    std::u16string m_ispPath;
    int32_t m_checkIsp = 0;
    std::u16string m_pidText;
    std::u16string m_vidText;
    std::u16string m_serialText = u"0001";
    int32_t m_serialIncrease = 1;
    int32_t m_sensorDirect = 0;
    // The slots' serial numbers as they stand, filled in by whoever opens the dialog (copied
    // under the slot lock, shown after it: showing a number may open a message box, and the
    // lock is never held while the operator answers one).
    int32_t m_slotSerials[res::GridSlotCount] = {};

private:
    void SelectHexFile(std::u16string& path, int editId);
    void ShowSettingsPage(bool show);
    void ShowInputMessage(std::u16string_view text);

    dialog::IDialogWindow* m_window = nullptr;
    bool m_trimmingSerialText = false;
};

// What the dialog stores in config.ini after OK, in order.
std::vector<ConfigSetting> SettingsToStore(const CSettingDialog& dialog);

/*
 * Drives the settings dialog through an IDialogWindow: WindowProc sends WM_INITDIALOG to
 * OnInitDialog and routes each WM_COMMAND notification by control ID to a handler. OnInitDialog
 * fills the controls from members and from the Device section of config.ini, then shows the
 * Firmware tab; switching tabs shows or hides the Settings page's controls. Edit handlers trim
 * trailing non-hex characters from the serial text and clear reserved slot numbers. OK copies
 * controls back into members and ends the dialog, and SettingsToStore turns the members into the
 * config entries to write. OnAttach must come first, since every handler uses m_window.
 */
#include "firmware/CSettingDialog.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "device/DeviceIds.h"
#include "firmware/ConfigFile.h"
#include "firmware/HexFile.h"
#include "platform/dialog/WindowMessages.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/text/Text.h"
#include "res/DialogTemplates.h"
#include "res/MessageTable.h"
#include "res/Strings.h"

using namespace dialog;

namespace {

// Message box texts for a non-hex character and a reserved slot number, and the label of the
// second tab.
constexpr char16_t InvalidCharacterText[] = u"輸入的字符非法，請輸入0～F之間的數字！";
constexpr char16_t ReservedNumberText[] = u"輸入數字為非法保留數字，請重新輸入！";
constexpr char16_t SettingsPageText[] = u"設備";

// Edit limits: five characters for the serial field and four per slot field, four hex digits being
// the most a 16-bit value holds.
constexpr int SerialTextLimit = 5;
constexpr int SlotSerialLimit = 4;
constexpr size_t SerialTextBufferChars = 100;  // 99 characters and the terminator

// Combo entries in index order; the stored "sensor direct" value is the selected index, 0 to 3,
// not the angle.
constexpr const char16_t* SensorDirections[] = {u"0", u"90", u"180", u"270"};

// The Settings page's own controls; the Win1 field and its mark join them when the page is
// shown, the rest of the slot serial grid never does.
constexpr int SettingsPageControls[] = {
    CSettingDialog::IDC_VID_LABEL,    CSettingDialog::IDC_PID_LABEL,
    CSettingDialog::IDC_VID_EDIT,     CSettingDialog::IDC_PID_EDIT,
    CSettingDialog::IDC_VID_MARK,     CSettingDialog::IDC_PID_MARK,
    CSettingDialog::IDC_SERIAL_LABEL, CSettingDialog::IDC_SERIAL_INCREASE,
    CSettingDialog::IDC_SENSOR_MARK,  CSettingDialog::IDC_SENSOR_LABEL,
    CSettingDialog::IDC_SENSOR_COMBO,
};

bool IsHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// Lowercase hex with no prefix or padding: 0x1A2B gives "1a2b", and -1 cast to 32 bits gives
// "ffffffff".
std::u16string HexText(uint32_t value) {
    return text::FormatText(u"%x", {static_cast<unsigned long long>(value)});
}

}  // namespace

void CSettingDialog::OnAttach(IDialogWindow* window) {
    m_window = window;
}

intptr_t CSettingDialog::WindowProc(uint32_t message, uintptr_t wParam, intptr_t) {
    // WM_INITDIALOG returns 1 when OnInitDialog succeeds; every other message, handled or not,
    // returns 0.
    if (message == WM_INITDIALOG) return OnInitDialog() ? 1 : 0;
    if (message != WM_COMMAND) return 0;

    // Only edit changes, tab and combo selection changes and button clicks are acted on.
    const int id = CommandControlId(wParam);
    const uint16_t notification = CommandNotification(wParam);
    if (notification == EN_CHANGE) {
        if (id == IDC_SERIAL_TEXT) {
            OnSerialTextChange();
        } else if (id >= res::GridEditId(1) && id <= res::GridEditId(res::GridSlotCount)) {
            OnSlotSerialChange(id);
        }
    } else if (notification == TCN_SELCHANGE) {
        if (id == IDC_TAB) OnTabSelChange();
    } else if (notification == CBN_SELCHANGE) {
        if (id == IDC_SENSOR_COMBO) OnSensorSelChange();
    } else if (notification == BN_CLICKED) {
        switch (id) {
            case IDC_FIRMWARE_SELECT:
                OnSelectFirmware();
                break;
            case IDC_ISP_SELECT:
                OnSelectIsp();
                break;
            case IDC_SERIAL_INCREASE:
                OnSerialIncreaseClick();
                break;
            case IDC_ISP_CHECK:
                OnIspCheckClick();
                break;
            case IDOK:
                OnOK();
                break;
            case IDCANCEL:
                // Cancel skips DoDataExchange, but chosen paths, the ISP check, the sensor
                // selection and the increase toggle already changed members through their
                // handlers.
                m_window->EndDialog(IDCANCEL);
                break;
            default:
                break;
        }
    }
    return 0;
}

void CSettingDialog::DoDataExchange(bool saveAndValidate) {
    // Only the VID, PID, serial text and serial-increase check are exchanged; the other members
    // are kept up to date by their own handlers.
    if (saveAndValidate) {
        m_pidText = m_window->GetItemText(IDC_PID_EDIT);
        m_vidText = m_window->GetItemText(IDC_VID_EDIT);
        m_serialText = m_window->GetItemText(IDC_SERIAL_TEXT);
        m_serialIncrease = m_window->IsItemChecked(IDC_SERIAL_INCREASE) ? 1 : 0;
    } else {
        m_window->SetItemText(IDC_PID_EDIT, m_pidText);
        m_window->SetItemText(IDC_VID_EDIT, m_vidText);
        m_window->SetItemText(IDC_SERIAL_TEXT, m_serialText);
        m_window->CheckItem(IDC_SERIAL_INCREASE, m_serialIncrease != 0);
    }
}

bool CSettingDialog::OnInitDialog() {
    // Pushes the members into the edits; VID, PID, serial text and increase are then overwritten
    // from config.ini, replacing what the opener set.
    DoDataExchange(false);

    m_window->SetItemText(IDC_FIRMWARE_EDIT, m_firmwarePath);
    m_window->SetItemText(IDC_ISP_EDIT, m_ispPath);

    m_window->SetItemText(IDC_FIRMWARE_SELECT, Message(MSG_SELECT));
    m_window->SetItemText(IDOK, Message(MSG_OK));
    m_window->SetItemText(IDCANCEL, Message(MSG_CANCEL));
    m_window->SetTitle(Message(MSG_SETTINGS));

    m_window->AddTabItem(IDC_TAB, Message(MSG_FIRMWARE));
    m_window->AddTabItem(IDC_TAB, SettingsPageText);
    m_window->SetTabSelection(IDC_TAB, 0);

    // Starts on the Firmware page to match tab 0.
    ShowSettingsPage(false);

    // The ISP edit and button are usable only while the ISP check is on; OnIspCheckClick keeps
    // them in step.
    m_window->CheckItem(IDC_ISP_CHECK, m_checkIsp != 0);
    m_window->EnableItem(IDC_ISP_EDIT, m_checkIsp != 0);
    m_window->EnableItem(IDC_ISP_SELECT, m_checkIsp != 0);

    m_window->SetLimitText(IDC_SERIAL_TEXT, SerialTextLimit);

    const std::filesystem::path config = ConfigFilePath();
    // Missing keys fall back to the application-mode vendor and product IDs.
    const int vid = profile::GetPrivateProfileInt(u"Device", u"VID", AppModeVendorId, config);
    const int pid = profile::GetPrivateProfileInt(u"Device", u"PID", AppModeProductId, config);
    m_vidText = HexText(static_cast<uint32_t>(vid));
    m_pidText = HexText(static_cast<uint32_t>(pid));
    m_window->SetItemText(IDC_VID_EDIT, m_vidText);
    m_window->SetItemText(IDC_PID_EDIT, m_pidText);
    // Read with room for 99 characters, although the limit above applies to typing only.
    m_serialText = profile::GetPrivateProfileString(u"Device", u"Serial number", u"0001",
                                                    SerialTextBufferChars, config);
    m_window->SetItemText(IDC_SERIAL_TEXT, m_serialText);
    m_serialIncrease =
        profile::GetPrivateProfileInt(u"Device", u"serial number Increase", 1, config);
    m_window->CheckItem(IDC_SERIAL_INCREASE, m_serialIncrease != 0);
    for (const char16_t* direction : SensorDirections) {
        m_window->AddComboItem(IDC_SENSOR_COMBO, direction);
    }
    // The stored value is used directly as the combo index into four entries.
    m_sensorDirect = profile::GetPrivateProfileInt(u"Device", u"sensor direct", 0, config);
    m_window->SetComboSelection(IDC_SENSOR_COMBO, m_sensorDirect);

    // Showing a number raises the slot handler. A value above 0xFFFF shows more than four digits,
    // since the limit is set afterwards, and is checked by its low 16 bits: 0x12345 shows "12345"
    // and is checked as 0x2345.
    for (int n = 1; n <= res::GridSlotCount; ++n) {
        m_window->SetItemText(res::GridEditId(n),
                              HexText(static_cast<uint32_t>(m_slotSerials[n - 1])));
    }
    for (int n = 1; n <= res::GridSlotCount; ++n) {
        m_window->SetLimitText(res::GridEditId(n), SlotSerialLimit);
    }
    return true;
}

// Tab 0 shows only the firmware select button and edit. Tab 1 shows the Settings controls plus the
// first slot's edit and hex mark. Grid labels and the other slots stay hidden on both.
void CSettingDialog::ShowSettingsPage(bool show) {
    m_window->ShowItem(IDC_FIRMWARE_SELECT, !show);
    m_window->ShowItem(IDC_FIRMWARE_EDIT, !show);
    for (int id : SettingsPageControls) m_window->ShowItem(id, show);
    for (int n = 1; n <= res::GridSlotCount; ++n) {
        m_window->ShowItem(res::GridLabelId(n), false);
        m_window->ShowItem(res::GridEditId(n), show && n == 1);
        m_window->ShowItem(res::GridHexMarkId(n), show && n == 1);
    }
}

void CSettingDialog::OnTabSelChange() {
    // Index 1 is the Settings tab, added second in OnInitDialog.
    ShowSettingsPage(m_window->GetTabSelection(IDC_TAB) == 1);
}

void CSettingDialog::SelectHexFile(std::u16string& path, int editId) {
    FileDialogOptions options;
    options.filter = u"HEX Files (*.hex)|*.hex||";
    options.defaultExtension = u"hex";
    options.initialName = u"*.hex";
    options.mustExist = true;
    const std::optional<std::u16string> chosen = m_window->OpenFileDialog(options);
    // Cancelling the file dialog leaves the path, its edit and any converted file untouched.
    if (!chosen) return;

    path = *chosen;
    m_window->SetItemText(editId, path);
    // The conversion reports its own failures; the choice stands whatever it says.
    ConvertHexToBin(path, m_window);
}

void CSettingDialog::OnSelectFirmware() {
    SelectHexFile(m_firmwarePath, IDC_FIRMWARE_EDIT);
}

void CSettingDialog::OnSelectIsp() {
    SelectHexFile(m_ispPath, IDC_ISP_EDIT);
}

void CSettingDialog::ShowInputMessage(std::u16string_view text) {
    m_window->MessageBox(text, res::ApplicationName, MB_OK);
}

void CSettingDialog::OnSerialTextChange() {
    // Putting the shortened text back raises this handler again. The loop below does the
    // whole job from its own copy, so it ends after at most one pass per character whether
    // or not the window reports its own changes, and the nested calls have nothing to do.
    if (m_trimmingSerialText) return;
    m_trimmingSerialText = true;
    std::u16string text = m_window->GetItemText(IDC_SERIAL_TEXT);
    // Only trailing characters are removed, one per pass with a message each: "12G" becomes "12"
    // after one message, while "1G2" stays as typed because its last character is a digit.
    while (!text.empty() && !IsHexDigit(text.back())) {
        text.pop_back();
        m_window->SetItemText(IDC_SERIAL_TEXT, text);
        ShowInputMessage(InvalidCharacterText);
    }
    m_trimmingSerialText = false;
}

void CSettingDialog::OnSlotSerialChange(int editId) {
    const std::u16string text = m_window->GetItemText(editId);
    if (text.empty()) return;
    // A non-hex character only brings the message; the text stays, and HexTextToValue still folds
    // it into a value for the reserved check.
    if (!std::all_of(text.begin(), text.end(), IsHexDigit)) ShowInputMessage(InvalidCharacterText);
    if (IsReservedSerial(HexTextToValue(text))) {
        ShowInputMessage(ReservedNumberText);
        // The emptied edit raises this handler once more and stops at the empty text.
        m_window->SetItemText(editId, u"");
    }
}

uint16_t CSettingDialog::HexTextToValue(std::u16string_view text) {
    // Unsigned 16-bit arithmetic throughout: any length of text wraps instead of overflowing.
    uint16_t value = 0;
    // Converted to UTF-8 first, so a non-ASCII character adds each of its bytes as a separate
    // digit.
    for (unsigned char c : text::ToUtf8(text)) {
        uint16_t digit;
        if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint16_t>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint16_t>(c - 'a' + 10);
        } else {
            digit = static_cast<uint16_t>(c - '0');  // below '0' wraps, as modulo 65,536
        }
        // "1F" gives 1*16+15 = 31; a fifth digit shifts the first one out, so "12345" gives
        // 0x2345.
        value = static_cast<uint16_t>(value * 16u + digit);
    }
    return value;
}

void CSettingDialog::OnSensorSelChange() {
    m_sensorDirect = m_window->GetComboSelection(IDC_SENSOR_COMBO);
}

void CSettingDialog::OnSerialIncreaseClick() {
    // Flips the member on each click; at OK, DoDataExchange reads the check box itself.
    m_serialIncrease = m_serialIncrease == 0 ? 1 : 0;
}

void CSettingDialog::OnIspCheckClick() {
    // Reads the box after the click and enables the ISP edit and button to match.
    m_checkIsp = m_window->IsItemChecked(IDC_ISP_CHECK) ? 1 : 0;
    m_window->EnableItem(IDC_ISP_EDIT, m_checkIsp != 0);
    m_window->EnableItem(IDC_ISP_SELECT, m_checkIsp != 0);
}

void CSettingDialog::OnOK() {
    // No check happens here; characters are checked only by the edit handlers as they are typed.
    DoDataExchange(true);
    m_window->EndDialog(IDOK);
}

// CheckIsp and sensor direct are written as decimal, serial increase as 1 or 0, and paths and
// serial text as they stand. VID and PID are read at opening but are not among these entries.
std::vector<ConfigSetting> SettingsToStore(const CSettingDialog& dialog) {
    return {
        {u"Firmware", u"Path", dialog.m_firmwarePath},
        {u"Firmware", u"ISPPath", dialog.m_ispPath},
        {u"Firmware", u"CheckIsp",
         text::FormatText(u"%d", {static_cast<long long>(dialog.m_checkIsp)})},
        // Only read at the next start: the slots keep the numbers they work with now.
        {u"Device", u"Serial number", dialog.m_serialText},
        {u"Device", u"serial number Increase", dialog.m_serialIncrease != 0 ? u"1" : u"0"},
        {u"Device", u"sensor direct",
         text::FormatText(u"%d", {static_cast<long long>(dialog.m_sensorDirect)})},
    };
}

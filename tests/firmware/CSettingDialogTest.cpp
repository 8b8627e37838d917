/*
 * Exercises the settings dialog alone and as the main dialog's Settings button opens it. Each test
 * scripts the open modal dialog through RecordingWindow, then checks what it shows, which message
 * boxes it raised and what it wrote to config.ini. The fixture points the config path at a fresh
 * temporary directory and forces English. It also fills the shared slot serial numbers under
 * burnLock; TearDown puts the language back. Run copies the slots into the dialog before opening
 * it, so every opening check sees the numbers the test set. Most tests are case tables, with
 * SCOPED_TRACE naming the failing case.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>

#include "app/CVQ18R406_MP_TOOLDlg.h"
#include "res/MessageTable.h"
#include "burn/SerialNumbers.h"
#include "burn/SlotState.h"
#include "device/DeviceIds.h"
#include "firmware/CSettingDialog.h"
#include "firmware/ConfigFile.h"
#include "platform/dialog/WindowMessages.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/text/Text.h"
#include "res/DialogTemplates.h"
#include "res/Strings.h"
#include "support/RecordingWindow.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace dialog;
using Box = RecordingWindow::MessageBoxCall;

namespace {

// Text the dialog shows when a typed or stored character is not a hexadecimal digit; the cases
// show it leaves the typed text in place.
constexpr char16_t InvalidText[] = u"輸入的字符非法，請輸入0～F之間的數字！";
// Text shown for a reserved whole value: the cases give 0, 1234, aa55 and FFFF, and the field is
// emptied each time.
constexpr char16_t ReservedText[] = u"輸入數字為非法保留數字，請重新輸入！";
// First grid edit, where slot 0's number appears.
constexpr int Win1 = res::GridEditId(1);

// Raw bytes, so exact layout, blank lines included, can be compared; a file that cannot be opened
// yields an empty string.
std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary mode keeps "\n" as written; the temporary stream flushes and closes at the end of the
// statement.
void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// Lower-case hexadecimal without leading zeros, as the grid shows slot numbers: HexOf(0x100) is
// "100".
std::u16string HexOf(unsigned value) {
    return text::FormatText(u"%x", {static_cast<unsigned long long>(value)});
}

// Message boxes the dialog shows as input checks: the application's name, OK only, no icon.
std::vector<std::u16string> CheckTexts(const std::vector<Box>& boxes) {
    std::vector<std::u16string> texts;
    for (const Box& box : boxes) {
        // EXPECT rather than ASSERT, so every box is checked and all texts are still collected.
        EXPECT_EQ(box.caption, res::ApplicationName);
        EXPECT_EQ(box.flags, MB_OK);
        texts.push_back(box.text);
    }
    return texts;
}

// Delivers WM_COMMAND straight to the handler; callers set the control's state first (check,
// selection), because the handler reads that state when the notification arrives.
void Command(IDialogHandler& handler, int id, uint16_t notification) {
    handler.WindowProc(WM_COMMAND, MakeCommandParam(id, notification), 0);
}

// A HID system with no interfaces and no device that opens, so the main dialog runs without
// hardware.
class NoDevices : public device::IHidSystem {
public:
    std::vector<device::HidInterfaceInfo> ListInterfaces() override { return {}; }
    std::unique_ptr<device::IHidDevice> Open(std::u16string_view) override { return nullptr; }
    bool SetEventSink(device::HidEventSink) override { return false; }
};

class SettingDialogTest : public ::testing::Test {
protected:
    // The override must be in place before any dialog reads config.ini, and the language saved
    // before it is overwritten. Slots start at 0x100, a value the dialog accepts, so opening
    // raises no box.
    void SetUp() override {
        m_config = m_dir / "config.ini";
        SetConfigFilePathOverride(m_config);
        m_language = CurrentLanguage.load();
        CurrentLanguage.store(LanguageEnglish);
        SetSlotSerials(0x100);
    }
    // Restores the process-wide language and hands the override an empty path so later tests do
    // not use this directory.
    void TearDown() override {
        CurrentLanguage.store(m_language);
        SetConfigFilePathOverride({});
    }

    // Slot i holds base + i as it stands, reserved values included: the dialog must check
    // whatever the slots hold.
    static void SetSlotSerials(int32_t base) {
        // slotSerial is shared with the burn code and guarded by burnLock.
        std::lock_guard lock(burnLock);
        for (int i = 0; i < SlotCount; ++i) slotSerial[i] = base + i;
    }

    // Opens the dialog on its own, handed the slots' numbers as the main dialog hands them, and
    // runs script on the open dialog; returns its result.
    static int Run(CSettingDialog& dialog, const std::function<void(RecordingWindow&)>& script) {
        {
            // Snapshot taken under the lock; the inner block releases burnLock before the modal
            // run starts.
            std::lock_guard lock(burnLock);
            std::copy(std::begin(slotSerial), std::end(slotSerial), std::begin(dialog.m_slotSerials));
        }
        RecordingWindow owner;
        // The script runs on the open child; its handler argument is dropped because these tests
        // hold the dialog directly.
        owner.childScript = [&](RecordingWindow& child, IDialogHandler&) { script(child); };
        // Returns the code the dialog ended with, such as IDOK or IDCANCEL.
        return owner.RunModalChild(SettingDialogTemplate, dialog);
    }

    std::u16string Stored(const char16_t* section, const char16_t* key) const {
        // "<absent>" tells a missing key apart from an empty value; 300 is the buffer size in
        // characters.
        return profile::GetPrivateProfileString(section, key, u"<absent>", 300, m_config);
    }

    // m_temp must be declared before m_dir, which is initialised from it.
    TempDir m_temp;
    fs::path m_dir = m_temp.Path();
    fs::path m_config;
    int32_t m_language = 0;
};

TEST_F(SettingDialogTest, Win1FieldChecksEveryKeystroke) {
    struct Case {
        std::u16string typed;
        std::vector<std::u16string> messages;
        std::u16string remains;
    };
    // In "0x" the 0 is refused and emptied first, so the x lands in an empty field, raises the
    // invalid message and stays.
    const Case cases[] = {
        {u"12G", {InvalidText}, u"12G"},  // the message once, at the G; the text stays
        {u"1234", {ReservedText}, u""},
        {u"aa55", {ReservedText}, u""},
        {u"FFFF", {ReservedText}, u""},
        {u"0", {ReservedText}, u""},  // a first 0 is refused at once
        {u"0x", {ReservedText, InvalidText}, u"x"},
        {u"abcd", {}, u"abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text::ToUtf8(c.typed));
        CSettingDialog dialog;
        Run(dialog, [&](RecordingWindow& child) {
            // Slots from SetUp hold 0x100 and up, none reserved, so opening is silent.
            EXPECT_TRUE(child.MessageBoxes().empty());
            // Cleared first so only the typed characters are checked.
            child.SetItemText(Win1, u"");
            child.Type(Win1, c.typed);
            EXPECT_EQ(CheckTexts(child.MessageBoxes()), c.messages);
            EXPECT_EQ(child.GetItemText(Win1), c.remains);
        });
    }
}

// The checks run while the dialog opens, on the stored serial-number text (hidden edit 1041)
// and on every slot's number, the hidden ones included.
TEST_F(SettingDialogTest, OpeningChecksStoredTextAndSlotNumbers) {
    struct Case {
        const char* storedSerial;  // "Serial number" in config.ini
        int32_t slotBase;          // what start-up made of it
        std::vector<std::u16string> messages;
        int emptiedEdit;         // 0: none
        std::u16string written;  // "Serial number" after OK
    };
    // For "4655" the base is 0x122F; grid edit 6 shows slot 5, 0x122F + 5 = 0x1234, which is
    // reserved and emptied. In the "0" case slot 0 holds 0 and Win1 is emptied.
    const Case cases[] = {
        {"0", 0, {ReservedText}, Win1, u"0"},
        {"12x", 12, {InvalidText}, 0, u"12"},
        {"1x!", 1, {InvalidText, InvalidText}, 0, u"1"},  // one removal and message per character
        {"4655", 0x122F, {ReservedText}, res::GridEditId(6), u"4655"},  // slot 5 holds 0x1234
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedSerial);
        // Only the serial-number key is stored; everything else falls back to defaults.
        WriteBytes(m_config, std::string("[Device]\nSerial number=") + c.storedSerial + "\n");
        SetSlotSerials(c.slotBase);
        CSettingDialog dialog;
        const int result = Run(dialog, [&](RecordingWindow& child) {
            EXPECT_EQ(CheckTexts(child.MessageBoxes()), c.messages);
            // Every grid edit is checked, hidden ones included: edit n shows slot n-1, so its text
            // is HexOf(slotBase + n - 1) unless emptied.
            for (int n = 1; n <= res::GridSlotCount; ++n) {
                const int id = res::GridEditId(n);
                EXPECT_EQ(child.GetItemText(id),
                          id == c.emptiedEdit ? u"" : HexOf(c.slotBase + n - 1))
                    << "slot " << n - 1;
            }
            // OK ends the dialog so m_serialText can be compared with the corrected stored text.
            Command(dialog, IDOK, BN_CLICKED);
        });
        ASSERT_EQ(result, IDOK);
        EXPECT_EQ(dialog.m_serialText, c.written);
    }
}

TEST_F(SettingDialogTest, OpensWithTheStoredSettingsOrTheirDefaults) {
    struct Case {
        std::optional<std::string> config;
        std::u16string vid, pid, serialText;
        int sensor;
        bool increase;
    };
    // No config.ini gives the defaults. In the second case PID=10256 is 0x2810, so the PID edit
    // shows 2810; sensor 2 selects "180".
    const Case cases[] = {
        {std::nullopt, HexOf(AppModeVendorId), u"2810", u"0001", 0, true},
        // VID and PID are stored in decimal: a hexadecimal-looking 2810 is shown as afa.
        {"[Device]\nVID=2810\nPID=10256\nSerial number=100\nserial number Increase=0\n"
         "sensor direct=2\n",
         u"afa", u"2810", u"100", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config.value_or("no config.ini"));
        // Removed so the no-config case is not served a file an earlier case wrote.
        fs::remove(m_config);
        if (c.config) WriteBytes(m_config, *c.config);
        CSettingDialog dialog;
        Run(dialog, [&](RecordingWindow& child) {
            EXPECT_TRUE(child.MessageBoxes().empty());
            EXPECT_EQ(child.GetTitle(), u"Settings");
            EXPECT_EQ(child.Find(CSettingDialog::IDC_TAB)->items,
                      (std::vector<std::u16string>{u"Firmware", u"設備"}));
            EXPECT_EQ(child.GetItemText(CSettingDialog::IDC_VID_EDIT), c.vid);
            EXPECT_EQ(child.GetItemText(CSettingDialog::IDC_PID_EDIT), c.pid);
            EXPECT_EQ(child.GetItemText(CSettingDialog::IDC_SERIAL_TEXT), c.serialText);
            EXPECT_EQ(child.Find(CSettingDialog::IDC_SENSOR_COMBO)->items,
                      (std::vector<std::u16string>{u"0", u"90", u"180", u"270"}));
            EXPECT_EQ(child.GetComboSelection(CSettingDialog::IDC_SENSOR_COMBO), c.sensor);
            EXPECT_EQ(child.IsItemChecked(CSettingDialog::IDC_SERIAL_INCREASE), c.increase);
            EXPECT_EQ(child.GetItemText(Win1), u"100");  // slot 0's number, in hexadecimal

            // The Firmware page is current; the Settings page shows Win1 but no other slot.
            EXPECT_TRUE(child.IsItemVisible(CSettingDialog::IDC_FIRMWARE_EDIT));
            EXPECT_FALSE(child.IsItemVisible(CSettingDialog::IDC_VID_EDIT));
            EXPECT_FALSE(child.IsItemVisible(Win1));
            // Selection first, then the notification, since switching pages follows the tab's
            // current selection.
            child.SetTabSelection(CSettingDialog::IDC_TAB, 1);
            Command(dialog, CSettingDialog::IDC_TAB, TCN_SELCHANGE);
            EXPECT_FALSE(child.IsItemVisible(CSettingDialog::IDC_FIRMWARE_EDIT));
            EXPECT_TRUE(child.IsItemVisible(CSettingDialog::IDC_VID_EDIT));
            EXPECT_TRUE(child.IsItemVisible(Win1));
            // Of the grid, the Settings page shows Win1 alone, without its label.
            EXPECT_FALSE(child.IsItemVisible(res::GridEditId(2)));
            EXPECT_FALSE(child.IsItemVisible(res::GridLabelId(1)));
            EXPECT_FALSE(child.IsItemVisible(CSettingDialog::IDC_ISP_EDIT));
        });
    }
}

TEST_F(SettingDialogTest, HexTextToValueWrapsAtSixteenBits) {
    struct Case {
        std::u16string text;
        uint16_t value;
    };
    // Each character shifts the value four bits left and adds its digit. a–f and A–F count 10–15;
    // any other character counts its code minus '0' ('G' is 71 - 48 = 23). Only the low 16 bits
    // are kept.
    const Case cases[] = {
        {u"", 0},       {u"0001", 1},
        {u"aA", 0xAA},  {u"FFFF", 0xFFFF},
        {u"10000", 0},  {u"123456789abcdef", 0xCDEF},  // no overflow, modulo 65,536
        {u"G", 23},     {u"12G", 0x100 + 0x20 + 23},   // code minus '0'
        {u" ", 0xFFF0},                                // below '0': -16, modulo 65,536
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CSettingDialog::HexTextToValue(c.text), c.value) << text::ToUtf8(c.text);
    }
}

TEST_F(SettingDialogTest, ChosenHexFileIsConvertedBesideItAndKept) {
    const fs::path good = m_dir / "mouse.hex";
    // Intel HEX: one data record of four bytes at address 0, then the end-of-file record, so the
    // binary is exactly those four bytes.
    WriteBytes(good, ":0400000001020304F2\n:00000001FF\n");
    // Never created, so its conversion fails.
    const fs::path missing = m_dir / "gone.hex";
    struct Case {
        int button, edit;
        fs::path hexFile;
        std::string binary;
        bool message;
    };
    const Case cases[] = {
        {CSettingDialog::IDC_FIRMWARE_SELECT, CSettingDialog::IDC_FIRMWARE_EDIT, good,
         "\x01\x02\x03\x04", false},
        // A failed conversion leaves the binary file of an earlier one as it was.
        {CSettingDialog::IDC_FIRMWARE_SELECT, CSettingDialog::IDC_FIRMWARE_EDIT, missing,
         "earlier image", true},
        {CSettingDialog::IDC_ISP_SELECT, CSettingDialog::IDC_ISP_EDIT, good, "\x01\x02\x03\x04",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hexFile.string());
        // The earlier .bin proves a success overwrites it and a failure leaves it.
        WriteBytes(fs::path(c.hexFile).replace_extension(".bin"), "earlier image");
        const std::u16string chosen = text::FromUtf8(c.hexFile.string());
        CSettingDialog dialog;
        // Both paths preset so the test can show only the chosen one changes.
        dialog.m_firmwarePath = u"/old/fw.hex";
        dialog.m_ispPath = u"/old/isp.hex";
        Run(dialog, [&](RecordingWindow& child) {
            // A nullopt answer is a cancelled file dialog.
            child.fileDialogAnswers = {std::nullopt, chosen};  // cancelled first: no change
            Command(dialog, c.button, BN_CLICKED);
            EXPECT_EQ(child.GetItemText(c.edit),
                      c.edit == CSettingDialog::IDC_ISP_EDIT ? u"/old/isp.hex" : u"/old/fw.hex");
            Command(dialog, c.button, BN_CLICKED);

            // Both clicks opened a file dialog; the options of the second are checked.
            ASSERT_EQ(child.fileDialogCalls.size(), 2u);
            const FileDialogOptions& options = child.fileDialogCalls[1];
            EXPECT_EQ(options.filter, u"HEX Files (*.hex)|*.hex||");
            EXPECT_EQ(options.defaultExtension, u"hex");
            EXPECT_EQ(options.initialName, u"*.hex");
            EXPECT_TRUE(options.mustExist);

            EXPECT_EQ(child.GetItemText(c.edit), chosen);
            const std::vector<Box> boxes = child.MessageBoxes();
            ASSERT_EQ(boxes.size(), c.message ? 1u : 0u);
            if (c.message) {
                EXPECT_EQ(boxes[0].text, chosen + u"不存在！");  // modal on this dialog
                EXPECT_EQ(boxes[0].caption, u"Error");
            }
        });
        const fs::path binary = fs::path(c.hexFile).replace_extension(".bin");
        ASSERT_TRUE(fs::exists(binary));
        EXPECT_EQ(ReadBytes(binary), c.binary);
        const bool isp = c.button == CSettingDialog::IDC_ISP_SELECT;
        // The chosen path is kept even when its conversion failed, as the missing-file case shows.
        EXPECT_EQ(isp ? dialog.m_ispPath : dialog.m_firmwarePath, chosen);
        EXPECT_EQ(isp ? dialog.m_firmwarePath : dialog.m_ispPath,
                  isp ? u"/old/fw.hex" : u"/old/isp.hex");
    }
}

TEST_F(SettingDialogTest, IspCheckBoxEnablesTheIspControls) {
    CSettingDialog dialog;
    // Starts ticked, so the ISP edit and button open enabled.
    dialog.m_checkIsp = 1;
    Run(dialog, [&](RecordingWindow& child) {
        EXPECT_TRUE(child.IsItemChecked(CSettingDialog::IDC_ISP_CHECK));
        EXPECT_TRUE(child.IsItemEnabled(CSettingDialog::IDC_ISP_EDIT));
        EXPECT_TRUE(child.IsItemEnabled(CSettingDialog::IDC_ISP_SELECT));
        child.CheckItem(CSettingDialog::IDC_ISP_CHECK, false);
        Command(dialog, CSettingDialog::IDC_ISP_CHECK, BN_CLICKED);
        EXPECT_FALSE(child.IsItemEnabled(CSettingDialog::IDC_ISP_EDIT));
        EXPECT_FALSE(child.IsItemEnabled(CSettingDialog::IDC_ISP_SELECT));
    });
    // The click itself updated m_checkIsp; OK was never pressed.
    EXPECT_EQ(dialog.m_checkIsp, 0);
}

// ---- the main dialog's Settings button ----------------------------------------------------

class OnSettingsTest : public SettingDialogTest {
protected:
    // The main dialog attaches to its window and the window routes to it, so clicking Settings
    // reaches the main dialog's handler.
    void SetUp() override {
        SettingDialogTest::SetUp();
        m_main.OnAttach(&m_mainWindow);
        m_mainWindow.SetHandler(&m_main);
    }

    // Presses Settings; script acts on the open settings dialog.
    void PressSettings(const std::function<void(RecordingWindow&, IDialogHandler&)>& script) {
        m_mainWindow.childScript = script;
        m_mainWindow.Click(IDC_SETTINGS);
    }

    // m_hid precedes m_main, which is constructed from it.
    NoDevices m_hid;
    CVQ18R406_MP_TOOLDlg m_main{m_hid};
    RecordingWindow m_mainWindow{MainDialogTemplate};
};

// The Firmware section is written first, then a blank line, then Device, with keys in that order.
TEST_F(OnSettingsTest, OkStoresEverySettingInOrder) {
    m_main.m_checkIsp = 1;
    m_main.m_ispPath = u"/line/isp.hex";
    PressSettings(
        [](RecordingWindow&, IDialogHandler& handler) { Command(handler, IDOK, BN_CLICKED); });
    // No firmware chosen since start: an empty Path and the label's row alone.
    EXPECT_EQ(ReadBytes(m_config),
              "[Firmware]\nPath=\nISPPath=/line/isp.hex\nCheckIsp=1\n\n"
              "[Device]\nSerial number=0001\nserial number Increase=1\nsensor direct=0\n");
    EXPECT_EQ(m_mainWindow.GetItemText(IDC_FIRMWARE_LABEL), u"Firmware Path:");
    EXPECT_EQ(m_mainWindow.GetItemText(IDC_ISP_LABEL), u"ISP Path:/line/isp.hex");
    // The default serial text "0001" read as hexadecimal gives a serial base of 1.
    EXPECT_EQ(m_main.m_serialBase, 1);
}

TEST_F(OnSettingsTest, OkCopiesChangesBackAndCancelKeepsEverything) {
    struct Case {
        const char* name;
        int endWith;
        bool untickIncrease;
        int selectSensor;  // -1: leave the combo box alone
        uint8_t increase;
        int32_t sensor;
    };
    const Case cases[] = {
        {"ok, auto-increase off", IDOK, true, -1, 0, 2},
        {"ok, sensor 270", IDOK, false, 3, 1, 3},
        {"cancel", IDCANCEL, true, 3, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // config.ini says sensor 2 while the main dialog holds 0. The combo opens on 2, so the
        // dialog reads config.ini, and OK copies 2 back.
        const std::string stored = "[Device]\nsensor direct=2\n";
        WriteBytes(m_config, stored);
        m_main.m_serialIncrease = 1;
        m_main.m_sensorDirect = 0;
        m_main.m_firmwarePath = u"/line/fw.hex";
        // A distinct label lets Cancel show it was left untouched.
        m_mainWindow.SetItemText(IDC_FIRMWARE_LABEL, u"Internal Firmware");
        PressSettings([&](RecordingWindow& child, IDialogHandler& handler) {
            EXPECT_EQ(child.GetComboSelection(CSettingDialog::IDC_SENSOR_COMBO), 2);  // "180"
            EXPECT_EQ(child.GetItemText(CSettingDialog::IDC_FIRMWARE_EDIT), u"/line/fw.hex");
            if (c.untickIncrease) {
                child.CheckItem(CSettingDialog::IDC_SERIAL_INCREASE, false);
                Command(handler, CSettingDialog::IDC_SERIAL_INCREASE, BN_CLICKED);
            }
            if (c.selectSensor >= 0) {
                child.SetComboSelection(CSettingDialog::IDC_SENSOR_COMBO, c.selectSensor);
                Command(handler, CSettingDialog::IDC_SENSOR_COMBO, CBN_SELCHANGE);
            }
            Command(handler, c.endWith, BN_CLICKED);
        });
        EXPECT_EQ(m_main.m_serialIncrease, c.increase);
        EXPECT_EQ(m_main.m_sensorDirect, c.sensor);
        // Cancel leaves both config.ini and the label byte for byte and value for value as they
        // were.
        if (c.endWith == IDCANCEL) {
            EXPECT_EQ(ReadBytes(m_config), stored);
            EXPECT_EQ(m_mainWindow.GetItemText(IDC_FIRMWARE_LABEL), u"Internal Firmware");
        } else {
            EXPECT_EQ(Stored(u"Device", u"serial number Increase"), c.increase ? u"1" : u"0");
            EXPECT_EQ(Stored(u"Device", u"sensor direct"),
                      text::FormatText(u"%d", {static_cast<long long>(c.sensor)}));
            EXPECT_EQ(Stored(u"Firmware", u"Path"), u"/line/fw.hex");
            EXPECT_EQ(m_mainWindow.GetItemText(IDC_FIRMWARE_LABEL), u"Firmware Path:/line/fw.hex");
        }
    }
}

// The settings go through the same save as the serial number: a config.ini that cannot take
// them is told, never passed over.
TEST_F(OnSettingsTest, AFailedWriteIsToldLikeASerialNumberThatCannotBeSaved) {
    // A directory where the file should be, so nothing can be written there.
    fs::create_directory(m_config);  // in the file's place: nothing can be written
    // Failure state from other tests is cleared before and after, so it neither affects this
    // report nor carries forward.
    ResetConfigFailures();
    // The failure is also logged, naming the file.
    testing::internal::CaptureStderr();
    PressSettings(
        [](RecordingWindow&, IDialogHandler& handler) { Command(handler, IDOK, BN_CLICKED); });
    const std::string stderrText = testing::internal::GetCapturedStderr();
    // The message box comes from a posted message, so it appears only once posted messages are
    // pumped.
    m_mainWindow.PumpPosted(m_main);

    EXPECT_NE(stderrText.find(m_config.string()), std::string::npos) << stderrText;
    const auto boxes = m_mainWindow.MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    const std::string text = text::ToUtf8(boxes[0].text);
    EXPECT_NE(text.find(text::ToUtf8(Message(MSG_SERIAL_NOT_SAVED))), std::string::npos) << text;
    EXPECT_NE(text.find(m_config.string()), std::string::npos) << text;
    // What the operator chose still holds for this run.
    EXPECT_EQ(m_main.m_serialIncrease, 1);
    ResetConfigFailures();
}

// A value with a line break would end its line early and let the rest read as a section
// or key of its own.
TEST_F(OnSettingsTest, ValuesStayOnTheirLine) {
    // The path carries both "\n" and "\r\n" breaks, with what would read as a section and a key
    // between them.
    m_main.m_firmwarePath = u"/line/a\n[Device]\r\nSerial number=5.hex";
    PressSettings(
        [](RecordingWindow&, IDialogHandler& handler) { Command(handler, IDOK, BN_CLICKED); });
    // Both kinds of break are removed from the stored value, so the text stays one value.
    EXPECT_EQ(Stored(u"Firmware", u"Path"), u"/line/a[Device]Serial number=5.hex");
    // Still the default: the embedded text created no key of its own.
    EXPECT_EQ(Stored(u"Device", u"Serial number"), u"0001");
    // The choice itself is kept as made; only what is stored loses the line breaks.
    EXPECT_EQ(m_main.m_firmwarePath, u"/line/a\n[Device]\r\nSerial number=5.hex");
}

}  // namespace

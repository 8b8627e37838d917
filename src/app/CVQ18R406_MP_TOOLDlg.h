// The main dialog's logic: the sixteen tiles, the settings read from config.ini, the device
// path tables discovery fills and the per-slot flags the burn reads. It drives whatever
// window it is attached to (Qt, console or a test's recording window) by control id.
//
// The slot workers reach this object through the host interface it implements (burn/SlotHost.h),
// discovery through the slot binder (device/Discovery.h). The per-slot fields shared with the
// workers are atomics or are changed under burnLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <set>
#include <string>

#include "app/CMouseStatic.h"
#include "burn/SlotHost.h"
#include "burn/SlotState.h"
#include "device/DeviceTables.h"
#include "device/Discovery.h"
#include "device/FixtureTeacher.h"
#include "device/Hid.h"
#include "platform/dialog/DialogWindow.h"
#include "platform/dialog/WindowMessages.h"

// Control ids of the main dialog.
enum MainDialogControl : int {
    IDC_START_ALL = 1,
    IDC_EXIT = 2,
    IDC_TILE_FIRST = 1000,
    IDC_SETTINGS = 1016,
    IDC_FIRMWARE_LABEL = 1017,
    IDC_CONFIG_GROUP = 1021,
    IDC_VERSION_GROUP = 1022,
    IDC_LANGUAGE_GROUP = 1023,
    IDC_BURN_GROUP = 1024,
    IDC_SIMPLIFIED = 1025,
    IDC_TRADITIONAL = 1026,
    IDC_ENGLISH = 1027,
    IDC_PRODUCT_LINE = 1028,
    IDC_VERSION_LINE = 1029,
    IDC_BUILD_LINE = 1030,
    IDC_SUCCESS_LABEL = 1031,
    IDC_FAIL_LABEL = 1032,
    IDC_SUCCESS_COUNT = 1033,
    IDC_FAIL_COUNT = 1034,
    IDC_REFRESH = 1044,
    IDC_ISP_LABEL = 1101,
};

// The messages the workers post (WM_ALL_SLOTS_IDLE, ...) are in burn/SlotHost.h.
constexpr uint32_t SC_ABOUT = 0x0010;
// Posted by the fixture mode: show the notes queued for the operator (a mouse outside the
// map, sockets whose port has gone); and, with the map taught and saved, that it was saved.
constexpr uint32_t WM_FIXTURE_NOTICE = dialog::WM_USER + 1200;
constexpr uint32_t WM_FIXTURE_SAVED = dialog::WM_USER + 1201;

// The device-path tables (m_slotDataPath, m_foundDataPath, ...) are the dialog's fields too,
// from device::DeviceTables.
class CVQ18R406_MP_TOOLDlg : public dialog::IDialogHandler,
                             public device::DeviceTables,
                             public ISlotHost,
                             private device::ISlotBinder {
public:
    explicit CVQ18R406_MP_TOOLDlg(device::IHidSystem& hid);
    ~CVQ18R406_MP_TOOLDlg() override;
    CVQ18R406_MP_TOOLDlg(const CVQ18R406_MP_TOOLDlg&) = delete;
    CVQ18R406_MP_TOOLDlg& operator=(const CVQ18R406_MP_TOOLDlg&) = delete;

    // dialog::IDialogHandler
    void OnAttach(dialog::IDialogWindow* window) override;
    intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

    // Start-up and shutdown.
    bool OnInitDialog();
    void OnDestroy();
    void ApplyLanguage();
    void OnLanguageSimplified();
    void OnLanguageTraditional();
    void OnLanguageEnglish();

    // Discovery and binding (device/).
    int32_t EnumerateDevices();
    void BindFoundDevices();
    bool RegisterForDeviceNotifications();
    void OnDeviceChange(uint32_t eventCode);
    // Unbinds every slot whose device is no longer among the found ones (by path and
    // attachment): pulled, or gone and back under the same node names.
    void UnbindMissingDevices();
    void OnRefresh();

    // Fixture mode (device/FixtureMap.h): the tiles' ports, the notes to the operator, and
    // teaching the map. Teaching is chosen before the dialog starts: m_teachSockets sockets,
    // 0 for the normal run.
    void ShowTilePorts();
    void TellUnmappedMice();
    void TellOperator(const std::u16string& note);
    void OnFixtureNotice();
    void TeachLook();
    void ShowTeachingTiles();
    bool SaveTaughtMap();
    bool Teaching() const { return m_teachSockets > 0; }

    // Start and stop (burn/).
    void StartSlot(int slot);
    void OnStartAll();
    void OnTileDoubleClick(dialog::Point point);
    void ResumeAfterIspStage();
    void UpdateControlButtons();
    intptr_t OnAllSlotsIdle();
    intptr_t OnSomeSlotsReady();

    // Settings (firmware/).
    void OnSettings();
    // Any thread: config.ini could not be read or the serial number not saved. The first
    // failure of a session goes to stderr at once and to a message box on the UI thread.
    void ReportConfigFailure(const std::string& reason) override;
    // wParam of WM_CONFIG_FAILURE: which problem the box tells.
    static constexpr uintptr_t ConfigUnsaved = 0, SerialUnusable = 1;
    void OnConfigFailure(uintptr_t which);

    dialog::IDialogWindow* Window() const { return m_window; }

    // ISlotHost
    device::IHidSystem& Hid() override { return m_hid; }
    void PostToWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    SlotView Slot(int slot) override;
    SlotSettings Settings() override;
    int32_t DeviceCount() override { return m_deviceCount.load(); }
    void SlotStarted(int slot) override;

    // ---- fields ----
    CMouseStatic m_tiles[SlotCount];
    std::u16string m_firmwarePath;
    std::u16string m_ispPath;
    int32_t m_checkIsp = 0;
    std::atomic<int32_t> m_ispMode[SlotCount] = {};
    std::atomic<uint8_t> m_burnActive[SlotCount] = {};
    std::atomic<int32_t> m_deviceCount{0};
    dialog::Rect m_tileRect[SlotCount] = {};
    bool m_devNotify = false;
    bool m_arrivalToggle = false;
    int32_t m_serialBase = 0;
    std::string m_serialProblem;  // why the stored serial number is no usable number; UI thread
    uint8_t m_serialIncrease = 1;
    int32_t m_sensorDirect = 0;
    // (limited, left) per slot; changed and read under burnLock.
    uint8_t m_timesLimited[SlotCount] = {};
    uint8_t m_timesLeft[SlotCount] = {};
    int m_teachSockets = 0;
    bool m_fixtureSaved = false;
    device::FixtureTeacher m_teacher;

private:
    // device::ISlotBinder
    std::unique_lock<std::recursive_mutex> LockSlots() override;
    int BindLowestFreeSlot() override;
    bool BindSlot(int slot) override;
    void SlotBound(int slot, bool limited, uint8_t left) override;
    void SlotUnbound(int slot) override;

    void SetFourButtons(bool settings, bool startAll, bool exit, bool refresh);
    void ShowCounters();

    device::IHidSystem& m_hid;
    dialog::IDialogWindow* m_window = nullptr;
    // Mice outside the fixture map already told about, by attachment: told once each time
    // one is plugged in.
    std::set<std::string> m_toldUnmapped;
    std::deque<std::u16string> m_notes;  // UI thread only
    bool m_notePosted = false;
};

// "Jan  2 2026": the compiler's build date, as the build line shows it.
const char* BuildDate();

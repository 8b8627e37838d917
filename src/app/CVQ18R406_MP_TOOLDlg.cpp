#include "app/CVQ18R406_MP_TOOLDlg.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/CAboutDlg.h"
#include "app/Language.h"
#include "burn/SerialNumbers.h"
#include "burn/SlotControl.h"
#include "burn/SlotWorker.h"
#include "device/DeviceIds.h"
#include "device/Discovery.h"
#include "firmware/CSettingDialog.h"
#include "firmware/ConfigFile.h"
#include "firmware/FixtureConfig.h"
#include "platform/canvas/Canvas.h"
#include "platform/dialog/WindowMessages.h"
#include "platform/profile/PrivateProfile.h"
#include "platform/text/Text.h"
#include "res/DialogTemplates.h"
#include "res/MessageTable.h"

using namespace dialog;

const char* BuildDate() {
    return __DATE__;
}

CVQ18R406_MP_TOOLDlg::CVQ18R406_MP_TOOLDlg(device::IHidSystem& hid) : m_hid(hid) {}

CVQ18R406_MP_TOOLDlg::~CVQ18R406_MP_TOOLDlg() {
    // Departure: the workers end with the dialog, not the process, since they write its
    // tiles. A dialog that never saw WM_DESTROY (a test, an aborted start) still ends its workers
    // before the tiles they write go away.
    StopSlotWorkers();
    m_hid.SetEventSink(nullptr);
}

void CVQ18R406_MP_TOOLDlg::OnAttach(IDialogWindow* window) {
    m_window = window;
    // Data exchange: tile i is control 1000 + i.
    for (int i = 0; i < SlotCount; ++i) m_tiles[i].Bind(window, IDC_TILE_FIRST + i);
}

intptr_t CVQ18R406_MP_TOOLDlg::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return OnInitDialog() ? 1 : 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        case WM_DEVICECHANGE:
            OnDeviceChange(static_cast<uint32_t>(wParam));
            return 0;
        case WM_LBUTTONDBLCLK:
            OnTileDoubleClick({PointParamX(lParam), PointParamY(lParam)});
            return 0;
        case WM_ALL_SLOTS_IDLE:
            return OnAllSlotsIdle();
        case WM_SOME_SLOTS_READY:
            return OnSomeSlotsReady();
        case WM_SHOW_COUNTERS:
            ShowCounters();
            return 0;
        case WM_CONFIG_FAILURE:
            OnConfigFailure(wParam);
            return 0;
        case WM_FIXTURE_NOTICE:
            OnFixtureNotice();
            return 0;
        case WM_FIXTURE_SAVED:
            return 0;  // for the automation watching the dialog
        case WM_CTLCOLORSTATIC: {
            const int id = static_cast<int>(lParam);
            if (id >= IDC_TILE_FIRST && id < IDC_TILE_FIRST + SlotCount && wParam != 0) {
                m_tiles[id - IDC_TILE_FIRST].CtlColor(*reinterpret_cast<canvas::ICanvas*>(wParam));
            }
            return 0;  // no brush: the window draws the caption itself
        }
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_ABOUT && m_window != nullptr) {
                CAboutDlg about;
                m_window->RunModalChild(AboutDialogTemplate, about);
            }
            return 0;
        case WM_COMMAND:
            if (CommandNotification(wParam) != BN_CLICKED) return 0;
            switch (CommandControlId(wParam)) {
                case IDC_START_ALL:
                    OnStartAll();
                    break;  // never closes the dialog
                case IDC_EXIT:
                    m_window->EndDialog(IDCANCEL);
                    break;
                case IDC_SETTINGS:
                    OnSettings();
                    break;
                case IDC_SIMPLIFIED:
                    OnLanguageSimplified();
                    break;
                case IDC_TRADITIONAL:
                    OnLanguageTraditional();
                    break;
                case IDC_ENGLISH:
                    OnLanguageEnglish();
                    break;
                case IDC_REFRESH:
                    OnRefresh();
                    break;
                default:
                    break;
            }
            return 0;
        default:
            return 0;
    }
}

bool CVQ18R406_MP_TOOLDlg::OnInitDialog() {
    m_ispVersionText.clear();
    for (int i = 0; i < SlotCount; ++i) {
        m_timesLimited[i] = 0;
        m_timesLeft[i] = 0;
    }
    m_devNotify = RegisterForDeviceNotifications();
    m_window->SetItemText(IDC_BUILD_LINE, u"Build in " + text::FromUtf8(BuildDate()));
    for (int i = 0; i < SlotCount; ++i) {
        m_slotDataPath[i][0] = m_slotCommandPath[i][0] = u'\0';
        m_slotInstance[i].clear();
        m_foundInstance[i].clear();
        m_foundDataPath[i][0] = m_foundCommandPath[i][0] = u'\0';
    }

    CurrentLanguage.store(LanguageFromLangId(GetSystemDefaultLangID()));
    const int32_t language = CurrentLanguage.load();
    m_window->CheckItem(language == LanguageSimplified    ? IDC_SIMPLIFIED
                        : language == LanguageTraditional ? IDC_TRADITIONAL
                                                          : IDC_ENGLISH,
                        true);

    for (int i = 0; i < SlotCount; ++i) {
        m_burnActive[i].store(0);
        m_ispMode[i].store(0);
    }
    for (int i = 0; i < SlotCount; ++i) {
        m_tileRect[i] = m_window->GetItemRect(IDC_TILE_FIRST + i);
        m_tiles[i].SetLine1(Message(MSG_NO_DEVICE));
        m_tiles[i].InvalidateTile();
    }

    const std::filesystem::path config = ConfigFilePath();
    ResetConfigFailures();
    // Departure: a config.ini that cannot keep the serial number is told, since it means
    // repeated numbers. Told now rather than at the first save: the operator may still fix it before a burn.
    if (const std::string problem = ConfigFileProblem(); !problem.empty())
        ReportConfigFailure(problem);
    m_ispPath = profile::GetPrivateProfileString(u"Firmware", u"ISPPath", u"", PathChars, config);
    m_checkIsp = profile::GetPrivateProfileInt(u"Firmware", u"CheckIsp", 0, config);
    m_firmwarePath.clear();

    CreateSlotWorkers(*this);

    m_vendorId = AppModeVendorId;
    m_productId = AppModeProductId;

    m_serialBase = profile::GetPrivateProfileInt(u"Device", u"Serial number", 1, config);
    {
        std::lock_guard lock(burnLock);
        InitSlotSerials(m_serialBase);
    }
    // The number read from a value that is no number is still used, but never in silence:
    // the operator may stop before a mouse gets it.
    m_serialProblem = SerialNumberProblem(config);
    if (!m_serialProblem.empty()) {
        int32_t first = 0;
        {
            std::lock_guard lock(burnLock);
            first = slotSerial[0];
        }
        m_serialProblem += "; slot 1 starts from " + std::to_string(first);
        std::fprintf(stderr, "mptool: %s\n", m_serialProblem.c_str());
        if (m_window != nullptr) m_window->PostMessage(WM_CONFIG_FAILURE, SerialUnusable, 0);
    }
    m_sensorDirect = profile::GetPrivateProfileInt(u"Device", u"sensor direct", 0, config);

    if (Teaching()) {
        // Nothing is enumerated for binding, so nothing is ever sent to a mouse.
        m_teacher.Begin(m_teachSockets, device::ListMousePorts(m_hid, static_cast<uint16_t>(m_vendorId),
                                                               static_cast<uint16_t>(m_productId)));
        ApplyLanguage();
        m_arrivalToggle = true;
        m_serialIncrease = 1;
        return true;
    }

    std::vector<std::string> problems;
    const device::FixtureMap fixture = ReadFixtureMap(config, problems);
    for (int i = 0; i < SlotCount; ++i) m_fixturePort[i] = fixture.m_slotPort[i];
    m_fixtureMode = fixture.Active() || !problems.empty();
    for (const std::string& problem : problems) TellOperator(text::FromUtf8(problem));
    // A hub plugged in elsewhere leaves its sockets binding nothing: said now, not found out
    // from tiles that stay empty.
    for (const int slot : device::SlotsWithVanishedPorts(m_hid, *this)) {
        TellOperator(text::FormatText(Message(MSG_FIXTURE_VANISHED),
                                      {static_cast<long long>(slot + 1),
                                       text::FromUtf8(m_fixturePort[slot])}));
    }

    m_deviceCount.store(EnumerateDevices());
    m_deviceCount.store(EnumerateDevices());
    if (m_deviceCount.load() == 0) m_window->EnableItem(IDC_START_ALL, false);

    ApplyLanguage();
    BindFoundDevices();
    ShowTilePorts();

    m_serialBase = 0;
    m_arrivalToggle = true;
    m_serialIncrease = 1;
    return true;
}

void CVQ18R406_MP_TOOLDlg::OnDestroy() {
    // No notification may reach a window that is going away.
    m_hid.SetEventSink(nullptr);
    if (Teaching()) {
        StopSlotWorkers();  // none ran: teaching leaves the serial number as it was
        return;
    }
    // With auto-increase off the numbers are the operator's fixed choice: the stored one
    // stays as it is.
    if (m_serialIncrease != 0) PersistSerialNumber(*this);
    // Workers still running are asked to stop and joined while the window can still take
    // their last repaint requests; a stopped job advances the numbers too, so save again.
    StopSlotWorkers();
    if (m_serialIncrease != 0) PersistSerialNumber(*this);
}

void CVQ18R406_MP_TOOLDlg::ReportConfigFailure(const std::string& reason) {
    if (!NoteConfigFailure(reason)) return;
    std::fprintf(stderr,
                 "mptool: %s: the serial number cannot be saved; the next start would hand out the "
                 "same numbers again\n",
                 ConfigFailure().c_str());
    if (m_window != nullptr) m_window->PostMessage(WM_CONFIG_FAILURE, 0, 0);
}

void CVQ18R406_MP_TOOLDlg::OnConfigFailure(uintptr_t which) {
    // Posted, so a burn started meanwhile goes on while the box is open.
    const std::u16string text = which == SerialUnusable
                                    ? std::u16string(Message(MSG_SERIAL_UNUSABLE)) + u"\n\n" +
                                          text::FromUtf8(m_serialProblem)
                                    : std::u16string(Message(MSG_SERIAL_NOT_SAVED)) + u"\n\n" +
                                          text::FromUtf8(ConfigFailure());
    m_window->MessageBox(text, Title(CurrentLanguage.load()), MB_OK | MB_ICONERROR);
}

void CVQ18R406_MP_TOOLDlg::ApplyLanguage() {
    m_window->SetTitle(Title(CurrentLanguage.load()));
    m_window->SetItemText(IDC_ENGLISH, Message(MSG_ENGLISH));
    m_window->SetItemText(IDC_TRADITIONAL, Message(MSG_TRADITIONAL));
    m_window->SetItemText(IDC_SIMPLIFIED, Message(MSG_SIMPLIFIED));
    m_window->SetItemText(IDC_VERSION_GROUP, Message(MSG_VERSION));
    m_window->SetItemText(IDC_LANGUAGE_GROUP, Message(MSG_LANGUAGE_SETTING));
    m_window->SetItemText(IDC_BURN_GROUP, Message(MSG_BURN_NUMBER));
    m_window->SetItemText(IDC_SUCCESS_LABEL, Message(MSG_SUCCESS_COUNT));
    m_window->SetItemText(IDC_FAIL_LABEL, Message(MSG_FAIL_COUNT));
    m_window->SetItemText(IDC_CONFIG_GROUP, Message(MSG_CONFIG_INFO));
    m_window->SetItemText(IDC_SETTINGS, Message(MSG_SETTINGS));
    m_window->SetItemText(IDC_START_ALL, Message(MSG_START_ALL));
    m_window->SetItemText(IDC_EXIT, Message(MSG_EXIT));
    m_window->SetItemText(IDC_REFRESH, Message(MSG_REFRESH));
    m_window->SetItemText(IDC_FIRMWARE_LABEL, Message(MSG_INTERNAL_FIRMWARE));
    std::u16string ispLabel(Message(MSG_ISP_PATH));
    if (m_checkIsp != 0) ispLabel += m_ispPath;
    m_window->SetItemText(IDC_ISP_LABEL, ispLabel);
    if (Teaching()) {
        m_window->SetTitle(Message(MSG_TEACH_TITLE));
        ShowTeachingTiles();
    }
}

void CVQ18R406_MP_TOOLDlg::OnLanguageSimplified() {
    CurrentLanguage.store(LanguageSimplified);
    ApplyLanguage();
}

void CVQ18R406_MP_TOOLDlg::OnLanguageTraditional() {
    CurrentLanguage.store(LanguageTraditional);
    ApplyLanguage();
}

void CVQ18R406_MP_TOOLDlg::OnLanguageEnglish() {
    CurrentLanguage.store(LanguageEnglish);
    ApplyLanguage();
}

void CVQ18R406_MP_TOOLDlg::ShowCounters() {
    // Read now rather than taken from the message: two workers' posts may arrive in either
    // order, and the labels must never step back.
    int32_t successes, failures;
    {
        std::lock_guard lock(burnLock);
        successes = successCount;
        failures = failCount;
    }
    m_window->SetItemText(IDC_SUCCESS_COUNT,
                          text::FormatText(u"%d", {static_cast<long long>(successes)}));
    m_window->SetItemText(IDC_FAIL_COUNT,
                          text::FormatText(u"%d", {static_cast<long long>(failures)}));
}

// ---- the host of the slot workers ----------------------------------------------------------

void CVQ18R406_MP_TOOLDlg::PostToWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (m_window != nullptr) m_window->PostMessage(message, wParam, lParam);
}

SlotView CVQ18R406_MP_TOOLDlg::Slot(int slot) {
    SlotView view;
    if (slot < 0 || slot >= SlotCount) return view;
    view.tile = &m_tiles[slot];
    view.dataPath = m_slotDataPath[slot];
    view.commandPath = m_slotCommandPath[slot];
    view.attachment = &m_slotInstance[slot];
    view.ispMode = &m_ispMode[slot];
    view.burnActive = &m_burnActive[slot];
    view.timesLimited = &m_timesLimited[slot];
    view.timesLeft = &m_timesLeft[slot];
    return view;
}

SlotSettings CVQ18R406_MP_TOOLDlg::Settings() {
    SlotSettings settings;
    settings.serialIncrease = m_serialIncrease != 0;
    settings.sensorDirect = m_sensorDirect;
    settings.checkIsp = m_checkIsp;
    return settings;
}

void CVQ18R406_MP_TOOLDlg::SlotStarted(int) {
    SetFourButtons(false, false, false, false);
}

// ---- discovery and binding (the logic: device/Discovery) ------------------------------------

int32_t CVQ18R406_MP_TOOLDlg::EnumerateDevices() {
    const int32_t count = device::EnumerateDevices(m_hid, *this);
    TellUnmappedMice();
    return count;
}

void CVQ18R406_MP_TOOLDlg::BindFoundDevices() {
    device::BindFoundDevices(m_hid, *this, *this);
}

void CVQ18R406_MP_TOOLDlg::UnbindMissingDevices() {
    device::UnbindMissingDevices(*this, *this);
}

std::unique_lock<std::recursive_mutex> CVQ18R406_MP_TOOLDlg::LockSlots() {
    return std::unique_lock(burnLock);
}

int CVQ18R406_MP_TOOLDlg::BindLowestFreeSlot() {
    for (int i = 0; i < SlotCount; ++i) {
        if (slotPresent[i] == 0) {
            BindSlotDevice(i);
            return i;
        }
    }
    return -1;
}

bool CVQ18R406_MP_TOOLDlg::BindSlot(int slot) {
    if (slotPresent[slot] != 0) return false;
    BindSlotDevice(slot);
    return true;
}

void CVQ18R406_MP_TOOLDlg::SlotBound(int slot, bool limited, uint8_t left) {
    // Departure: stored whatever the stage. The second stage of an update must check the limit of the
    // mouse that is really bound now. Only the texts wait for the update to finish.
    m_timesLimited[slot] = limited ? 1 : 0;
    m_timesLeft[slot] = left;
    ShowTilePorts();
    if (m_ispMode[slot].load() != 0) return;
    CMouseStatic& tile = m_tiles[slot];
    tile.SetLine1(text::FormatText(Message(MSG_DEVICE_ARRIVAL), {static_cast<long long>(slot + 1)}));
    if (limited) {
        tile.SetLine2(text::FormatText(Message(MSG_TIMES_LEFT), {static_cast<long long>(left)}));
    } else {
        tile.SetLine2(u"ISP Ver:" + m_ispVersionText);
    }
    tile.SetState(TILE_YELLOW);
    tile.InvalidateTile();
}

void CVQ18R406_MP_TOOLDlg::SlotUnbound(int slot) {
    RemoveSlotDevice(slot);
    const bool ispStage = m_ispMode[slot].load() == 1;
    CMouseStatic& tile = m_tiles[slot];
    if (!ispStage) {
        tile.SetLine1(Message(MSG_NO_DEVICE));
        tile.SetLine2(u"");
    }
    m_timesLimited[slot] = 0;
    m_timesLeft[slot] = 0;
    ShowTilePorts();
    tile.SetState(ispStage ? TILE_YELLOW : TILE_WHITE);
    tile.InvalidateTile();
}

bool CVQ18R406_MP_TOOLDlg::RegisterForDeviceNotifications() {
    dialog::IDialogWindow* window = m_window;
    return m_hid.SetEventSink([window](uint32_t eventCode) {
        window->PostMessage(dialog::WM_DEVICECHANGE, eventCode, 0);
    });
}

void CVQ18R406_MP_TOOLDlg::OnDeviceChange(uint32_t eventCode) {
    if (Teaching()) {
        TeachLook();
        return;
    }
    if (eventCode == dialog::DBT_DEVICEARRIVAL) {
        // Departure: every arrival binds and then resumes; the toggle flips but chooses
        // nothing. Alternating on it, a lone interface arriving in between (an unrelated
        // device, a mouse switched out of its product firmware) would shift the pairs for good,
        // and a mouse back from its erase stage would then never get its second stage.
        // Resuming after binding finds a returned mouse as soon as it is bound.
        m_arrivalToggle = !m_arrivalToggle;
        m_deviceCount.store(EnumerateDevices());
        // A mouse that left and is back under the same node names before its removal was
        // handled: its slot is freed first, so the returned mouse binds afresh.
        UnbindMissingDevices();
        BindFoundDevices();
        if (m_deviceCount.load() != 0) ResumeAfterIspStage();
    } else if (eventCode == dialog::DBT_DEVICEREMOVECOMPLETE) {
        EnumerateDevices();
        UnbindMissingDevices();
    }
    UpdateControlButtons();
}

void CVQ18R406_MP_TOOLDlg::OnRefresh() {
    if (Teaching()) {
        TeachLook();
        return;
    }
    m_deviceCount.store(EnumerateDevices());
    m_deviceCount.store(EnumerateDevices());
    BindFoundDevices();
}

// ---- start and stop (the logic: burn/SlotControl) -------------------------------------------

void CVQ18R406_MP_TOOLDlg::StartSlot(int slot) {
    ::StartSlot(*this, slot);
}

void CVQ18R406_MP_TOOLDlg::OnStartAll() {
    if (Teaching()) {
        // Pressed before every socket is taught, it is the operator's word that the sockets
        // taught so far are the fixture.
        SaveTaughtMap();
        return;
    }
    StartAllSlots(*this);
}

void CVQ18R406_MP_TOOLDlg::OnTileDoubleClick(dialog::Point point) {
    for (int i = 0; i < SlotCount; ++i) {
        if (m_tileRect[i].Contains(point)) {
            if (Teaching()) {
                // Teach this socket again: its port is forgotten and it is the next one.
                m_teacher.Forget(i);
                m_fixtureSaved = false;
                ShowTeachingTiles();
                return;
            }
            StartOrStopSlot(*this, i);
            return;
        }
    }
}

void CVQ18R406_MP_TOOLDlg::ResumeAfterIspStage() {
    ::ResumeAfterIspStage(*this);
}

void CVQ18R406_MP_TOOLDlg::UpdateControlButtons() {
    if (Teaching()) {
        SetFourButtons(true, m_teacher.TaughtCount() > 0 && !m_fixtureSaved, true, true);
        return;
    }
    const SlotActivity activity = ReadSlotActivity();
    if (activity.anyRunning) {
        SetFourButtons(false, false, false, false);
    } else {
        SetFourButtons(true, activity.anyReady, true, true);
    }
}

// A worker posts 2025 or 2026 from what it saw when it ended; by the time the message is
// handled another slot may have started, and Exit must not come back on under a running
// burn. So both read the slots as they are now.
intptr_t CVQ18R406_MP_TOOLDlg::OnAllSlotsIdle() {
    UpdateControlButtons();
    return 1;
}

intptr_t CVQ18R406_MP_TOOLDlg::OnSomeSlotsReady() {
    UpdateControlButtons();
    return 1;
}

void CVQ18R406_MP_TOOLDlg::SetFourButtons(bool settings, bool startAll, bool exit, bool refresh) {
    if (m_window == nullptr) return;
    m_window->EnableItem(IDC_SETTINGS, settings);
    m_window->EnableItem(IDC_START_ALL, startAll);
    m_window->EnableItem(IDC_EXIT, exit);
    m_window->EnableItem(IDC_REFRESH, refresh);
}

// ---- fixture mode (the logic: device/FixtureMap, device/FixtureTeacher) ---------------------

void CVQ18R406_MP_TOOLDlg::ShowTilePorts() {
    if (m_window == nullptr) return;
    const bool fixture = m_fixtureMode;
    for (int i = 0; i < SlotCount; ++i) {
        // With a map a tile is its socket, mouse or no mouse; without one it is the port of
        // the mouse bound there.
        const std::string& port = fixture ? m_fixturePort[i] : m_slotPort[i];
        m_window->SetItemToolTip(IDC_TILE_FIRST + i,
                                 port.empty() ? std::u16string()
                                              : text::FormatText(Message(MSG_USB_PORT),
                                                                 {text::FromUtf8(port)}));
    }
}

void CVQ18R406_MP_TOOLDlg::TellUnmappedMice() {
    std::set<std::string> present;
    for (const device::UnmappedMouse& mouse : m_unmappedFound) {
        present.insert(mouse.instanceKey);
        if (!m_toldUnmapped.insert(mouse.instanceKey).second) continue;
        TellOperator(mouse.portPath.empty()
                         ? std::u16string(Message(MSG_FIXTURE_NO_PORT))
                         : text::FormatText(Message(MSG_FIXTURE_UNMAPPED),
                                            {text::FromUtf8(mouse.portPath)}));
    }
    // A mouse that was pulled is told about again when it comes back.
    std::erase_if(m_toldUnmapped, [&](const std::string& key) { return !present.count(key); });
}

void CVQ18R406_MP_TOOLDlg::TellOperator(const std::u16string& note) {
    // The window tells it: a box on the desktop, the status line of the terminal panel, a
    // line on standard error in the line log.
    m_notes.push_back(note);
    // One box for the notes of one look, shown after the handler that found them is done.
    if (m_window != nullptr && !m_notePosted) {
        m_notePosted = true;
        m_window->PostMessage(WM_FIXTURE_NOTICE, 0, 0);
    }
}

void CVQ18R406_MP_TOOLDlg::OnFixtureNotice() {
    m_notePosted = false;
    std::u16string text;
    while (!m_notes.empty()) {
        if (!text.empty()) text += u"\n";
        text += m_notes.front();
        m_notes.pop_front();
    }
    // A warning: the line goes on while it is shown.
    if (!text.empty()) m_window->MessageBox(text, m_window->GetTitle(), MB_ICONWARNING);
}

void CVQ18R406_MP_TOOLDlg::TeachLook() {
    bool toldTogether = false;
    const auto present = device::ListMousePorts(m_hid, static_cast<uint16_t>(m_vendorId),
                                                static_cast<uint16_t>(m_productId));
    for (const device::FixtureTeacher::Event& event : m_teacher.Observe(present)) {
        const std::u16string port = text::FromUtf8(event.port);
        switch (event.kind) {
            case device::FixtureTeacher::Event::Taught:
                m_fixtureSaved = false;
                break;
            case device::FixtureTeacher::Event::AlreadyTaught:
                TellOperator(text::FormatText(Message(MSG_TEACH_AGAIN),
                                              {port, static_cast<long long>(event.socket + 1)}));
                break;
            case device::FixtureTeacher::Event::NoPort:
                TellOperator(std::u16string(Message(MSG_FIXTURE_NO_PORT)));
                break;
            case device::FixtureTeacher::Event::Together:
                if (!toldTogether) TellOperator(text::FormatText(Message(MSG_TEACH_TOGETHER), {port}));
                toldTogether = true;
                break;
        }
    }
    ShowTeachingTiles();
    if (m_teacher.Complete() && !m_fixtureSaved) SaveTaughtMap();
}

void CVQ18R406_MP_TOOLDlg::ShowTeachingTiles() {
    if (m_window == nullptr) return;
    const int next = m_teacher.NextSocket();
    for (int i = 0; i < SlotCount; ++i) {
        CMouseStatic& tile = m_tiles[i];
        const std::string& port = m_teacher.Port(i);
        std::u16string line1, line2, tip;
        int32_t state = TILE_WHITE;
        if (i >= m_teacher.Sockets()) {
            // not a socket of this fixture
        } else if (!port.empty()) {
            line1 = Message(MSG_TEACH_TAUGHT);
            line2 = text::FromUtf8(port);
            tip = text::FormatText(Message(MSG_USB_PORT), {line2});
            state = TILE_GREEN;
        } else if (i == next) {
            line1 = Message(MSG_TEACH_PLUG);
            state = TILE_YELLOW;
        } else {
            line1 = Message(MSG_TEACH_NOT_TAUGHT);
        }
        tile.SetLine1(line1);
        tile.SetLine2(line2);
        tile.SetState(state);
        tile.InvalidateTile();
        m_window->SetItemToolTip(IDC_TILE_FIRST + i, tip);
    }
    m_window->SetItemText(IDC_START_ALL,
                          m_fixtureSaved
                              ? std::u16string(Message(MSG_TEACH_SAVED))
                              : text::FormatText(Message(MSG_TEACH_SAVE),
                                                 {static_cast<long long>(m_teacher.TaughtCount()),
                                                  static_cast<long long>(m_teacher.Sockets())}));
    UpdateControlButtons();
}

bool CVQ18R406_MP_TOOLDlg::SaveTaughtMap() {
    if (m_teacher.TaughtCount() == 0) return false;
    std::string error;
    if (!WriteFixtureMap(ConfigFilePath(), m_teacher.Map(), error)) {
        TellOperator(u"The fixture map could not be saved: " + text::FromUtf8(error));
        return false;
    }
    m_fixtureSaved = true;
    std::fprintf(stderr, "mptool: fixture map saved in %s: %d of %d sockets\n",
                 ConfigFilePath().string().c_str(), m_teacher.TaughtCount(), m_teacher.Sockets());
    std::fflush(stderr);
    ShowTeachingTiles();
    m_window->PostMessage(WM_FIXTURE_SAVED, 0, 0);
    return true;
}

// ---- settings (the dialog itself: firmware/CSettingDialog) -----------------------------------

void CVQ18R406_MP_TOOLDlg::OnSettings() {
    CSettingDialog dialog;
    dialog.m_firmwarePath = m_firmwarePath;
    dialog.m_ispPath = m_ispPath;
    dialog.m_checkIsp = m_checkIsp;
    {
        std::lock_guard lock(burnLock);
        std::copy(std::begin(slotSerial), std::end(slotSerial), std::begin(dialog.m_slotSerials));
    }
    // HEX files converted while the dialog was open stay converted even when it is cancelled.
    if (m_window->RunModalChild(SettingDialogTemplate, dialog) != IDOK) return;

    m_firmwarePath = dialog.m_firmwarePath;
    m_ispPath = dialog.m_ispPath;
    m_checkIsp = dialog.m_checkIsp;

    m_window->SetItemText(IDC_FIRMWARE_LABEL,
                          std::u16string(Message(MSG_FIRMWARE_PATH)) + m_firmwarePath);
    std::u16string ispLabel(Message(MSG_ISP_PATH));
    if (m_checkIsp != 0) ispLabel += m_ispPath;
    m_window->SetItemText(IDC_ISP_LABEL, ispLabel);

    // Departure: a write that fails is told like a serial number that cannot be saved: the settings
    // hold the serial number too, and the next start would read the old values.
    SaveConfigAndReport(SettingsToStore(dialog), this);
    m_serialBase = CSettingDialog::HexTextToValue(dialog.m_serialText);
    m_serialIncrease = dialog.m_serialIncrease != 0 ? 1 : 0;
    m_sensorDirect = dialog.m_sensorDirect;
}

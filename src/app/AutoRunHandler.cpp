#include "app/AutoRunHandler.h"

#include <mutex>

#include "platform/dialog/WindowMessages.h"

using namespace dialog;

AutoRunHandler::AutoRunHandler(CVQ18R406_MP_TOOLDlg& dialog, AutoRunOptions options)
    : m_dialog(dialog), m_options(std::move(options)) {}

void AutoRunHandler::OnAttach(IDialogWindow* window) {
    m_window = window;
    m_dialog.OnAttach(window);
}

intptr_t AutoRunHandler::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_COMMAND && CommandControlId(wParam) == IDC_EXIT &&
        CommandNotification(wParam) == BN_CLICKED && !m_beforeExitDone) {
        // While the window still shows the panel as it ends.
        m_beforeExitDone = true;
        if (m_options.beforeExit) m_options.beforeExit();
    }
    const intptr_t result = m_dialog.WindowProc(message, wParam, lParam);
    if (message == WM_DESTROY) return result;

    if (message == WM_FIXTURE_SAVED) {
        m_fixtureSaved = true;
        if (m_options.exitWhenTaught && !m_exitRequested) {
            m_exitRequested = true;
            m_window->PostMessage(WM_COMMAND, MakeCommandParam(IDC_EXIT, BN_CLICKED), 0);
        }
    }

    if (m_options.startEachWhenBound) StartNewlyBound();

    if (m_started == 0 && m_options.startWhenBound > 0 &&
        BoundReadySlots() >= m_options.startWhenBound) {
        m_started = BoundReadySlots();
        // Through the window, as the operator's click would arrive.
        m_window->PostMessage(WM_COMMAND, MakeCommandParam(IDC_START_ALL, BN_CLICKED), 0);
    }
    if (m_started > 0 && m_options.exitWhenDone && !m_exitRequested &&
        (message == WM_ALL_SLOTS_IDLE || message == WM_SOME_SLOTS_READY) && Finished()) {
        m_exitRequested = true;
        m_window->PostMessage(WM_COMMAND, MakeCommandParam(IDC_EXIT, BN_CLICKED), 0);
    }
    return result;
}

void AutoRunHandler::StartNewlyBound() {
    std::lock_guard lock(burnLock);  // recursive: the double-click takes it again
    for (int i = 0; i < SlotCount; ++i) {
        const bool present = slotPresent[i] != 0;
        const int32_t state = slotRunState[i].load();
        // A binding is a slot turning present; a mouse pulled and another plugged in between
        // two messages still passes through a message with the slot empty.
        if (present && !m_present[i]) m_armed[i] = true;
        m_present[i] = present;
        // Started some other way (Start All, the operator, the second stage of an update).
        if (state == Running) m_armed[i] = false;
        if (!m_armed[i] || !present || state != Ready) continue;
        m_armed[i] = false;
        ++m_started;
        // The operator's way of starting one slot: a double-click at its tile's centre. Made
        // here, under the lock, so the slot cannot change between the look and the start.
        const Rect tile = m_window->GetItemRect(IDC_TILE_FIRST + i);
        m_dialog.WindowProc(
            WM_LBUTTONDBLCLK, 0,
            MakePointParam((tile.left + tile.right) / 2, (tile.top + tile.bottom) / 2));
    }
}

int AutoRunHandler::BoundReadySlots() const {
    std::lock_guard lock(burnLock);
    int count = 0;
    for (int i = 0; i < SlotCount; ++i) {
        if (slotPresent[i] != 0 && slotRunState[i].load() == Ready) ++count;
    }
    return count;
}

bool AutoRunHandler::Finished() const {
    std::lock_guard lock(burnLock);
    for (int i = 0; i < SlotCount; ++i) {
        if (slotRunState[i].load() == Running) return false;
    }
    // Every started slot has a counted end. A slot between the two stages of an update has
    // none yet; one whose erase stage failed has, and is not waited for.
    return successCount + failCount >= m_started;
}

bool AutoRunHandler::AllStartedSucceeded() const {
    std::lock_guard lock(burnLock);
    return m_started > 0 && successCount >= m_started && failCount == 0;
}

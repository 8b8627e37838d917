/*
 * Collects the first permission failure from any thread and shows it once, in a modal box on the
 * UI thread. Report stores the node and posts WM_PERMISSION_NOTICE when a window is attached.
 * OnAttach posts it for a report that came earlier. WindowProc shows the box for that message and
 * forwards every other message to the next handler. m_posted keeps the post to one, and m_shown
 * keeps the box to one.
 */
#include "app/PermissionNotice.h"

#include "platform/text/Text.h"

std::u16string PermissionNotice::Text(const std::string& nodePath) {
    return u"No permission to open " + text::FromUtf8(nodePath) +
           u": the mice attached cannot be updated until the operator may open their device "
           u"nodes. See README, section \"Access to the mice (udev rule)\".";
}

void PermissionNotice::Report(const std::string& nodePath) {
    std::lock_guard guard(m_lock);
    // Later reports are dropped even for other nodes. An empty path leaves m_firstNode empty, so
    // the next report still counts.
    if (!m_firstNode.empty()) return;
    m_firstNode = nodePath;
    if (m_window != nullptr) {
        m_posted = true;
        m_window->PostMessage(WM_PERMISSION_NOTICE, 0, 0);
    }
}

void PermissionNotice::OnAttach(dialog::IDialogWindow* window) {
    {
        std::lock_guard guard(m_lock);
        m_window = window;
        // A report made before the window existed is posted here.
        if (!m_firstNode.empty() && !m_posted) {
            m_posted = true;
            window->PostMessage(WM_PERMISSION_NOTICE, 0, 0);
        }
    }
    m_next.OnAttach(window);
}

intptr_t PermissionNotice::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message == WM_PERMISSION_NOTICE) {
        std::string node;
        dialog::IDialogWindow* window;
        {
            std::lock_guard guard(m_lock);
            node = m_firstNode;
            window = m_window;
        }
        // m_shown needs no lock because only the UI thread touches it.
        if (m_shown || window == nullptr || node.empty()) return 0;
        m_shown = true;
        // Not under the lock: the box is modal, and a report meanwhile must not wait for it.
        window->MessageBox(Text(node), window->GetTitle(), dialog::MB_ICONERROR);
        return 0;
    }
    if (message == dialog::WM_DESTROY) {
        std::lock_guard guard(m_lock);
        // After destruction, Report stores the node but posts nothing. The message is still
        // forwarded.
        m_window = nullptr;
    }
    return m_next.WindowProc(message, wParam, lParam);
}

/*
 * Stands in for a dialog window. It builds a control table from a template and records what the
 * dialog sets. Typing, clicks and edit-text changes are forwarded to the attached handler as
 * WM_COMMAND notifications. Message boxes, file dialogs and modal children answer synchronously
 * from recorded state. Only invalidation and the posted-message queue take m_asyncLock. That queue
 * is drained through WaitPosted, TakePosted or PumpPosted.
 */
#include "support/RecordingWindow.h"

#include "platform/dialog/WindowMessages.h"

using namespace dialog;

RecordingWindow::RecordingWindow(const DialogTemplate& dialogTemplate) {
    m_title = dialogTemplate.caption ? dialogTemplate.caption : u"";
    // A radio button with StyleGroup opens a new group number, and the buttons after it join that
    // group. Buttons before the first such style fall into group 0.
    int group = 0;
    for (const ControlTemplate& c : dialogTemplate.controls) {
        Control& control = m_controls[c.id];
        control.text = c.text ? c.text : u"";
        control.enabled = (c.style & StyleDisabled) == 0;
        control.visible = (c.style & StyleHidden) == 0;
        control.rect = Rect{c.x, c.y, c.x + c.cx, c.y + c.cy};
        control.kind = c.kind;
        if (c.kind == ControlKind::AutoRadioButton) {
            if (c.style & StyleGroup) ++group;
            m_radioGroups[group].push_back(c.id);
        }
    }
}

// At creates an empty control for an unknown id through map operator[], so setters never fail.
// Find is the read-only path and returns null instead.
RecordingWindow::Control& RecordingWindow::At(int id) { return m_controls[id]; }

const RecordingWindow::Control* RecordingWindow::Find(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

void RecordingWindow::SetItemText(int id, std::u16string_view text) {
    Control& control = At(id);
    control.text.assign(text);
    // Only edit controls echo EN_CHANGE back to the handler. The handler may react while it is
    // still inside its own SetItemText call.
    if (m_handler && control.kind == ControlKind::Edit) m_handler->WindowProc(WM_COMMAND, MakeCommandParam(id, EN_CHANGE), 0);
}

void RecordingWindow::SetItemToolTip(int id, std::u16string_view text) {
    At(id).toolTip.assign(text);
}

std::u16string RecordingWindow::GetItemToolTip(int id) const {
    const Control* control = Find(id);
    return control ? control->toolTip : std::u16string();
}

void RecordingWindow::Type(int id, std::u16string_view characters) {
    for (char16_t c : characters) {
        Control& control = At(id);
        // Characters past the limit are dropped one by one, without notification, and a limit of 0
        // or less means no limit. With limit 3 and "ab" present, typing "cde" keeps "abc" and
        // sends one EN_CHANGE.
        if (control.limit > 0 && static_cast<int>(control.text.size()) >= control.limit) continue;
        control.text.push_back(c);
        if (m_handler) m_handler->WindowProc(WM_COMMAND, MakeCommandParam(id, EN_CHANGE), 0);
    }
}

void RecordingWindow::Click(int id) {
    // The check box flips before the handler hears the click, so the handler reads the new state.
    if (Control& control = At(id); control.kind == ControlKind::AutoCheckBox) {
        control.checked = !control.checked;
    }
    // A clicked radio button becomes the only checked member of its group. An id in no group
    // leaves every group as it was.
    for (auto& [group, ids] : m_radioGroups) {
        for (int member : ids) {
            if (member != id) continue;
            for (int other : ids) At(other).checked = (other == id);
        }
    }
    if (m_handler) m_handler->WindowProc(WM_COMMAND, MakeCommandParam(id, BN_CLICKED), 0);
}

std::u16string RecordingWindow::GetItemText(int id) const {
    const Control* c = Find(id);
    return c ? c->text : std::u16string();
}
void RecordingWindow::EnableItem(int id, bool enable) { At(id).enabled = enable; }
bool RecordingWindow::IsItemEnabled(int id) const {
    const Control* c = Find(id);
    return c && c->enabled;
}
void RecordingWindow::ShowItem(int id, bool show) { At(id).visible = show; }
bool RecordingWindow::IsItemVisible(int id) const {
    const Control* c = Find(id);
    return c && c->visible;
}
void RecordingWindow::CheckItem(int id, bool checked) { At(id).checked = checked; }
bool RecordingWindow::IsItemChecked(int id) const {
    const Control* c = Find(id);
    return c && c->checked;
}
void RecordingWindow::SetTitle(std::u16string_view title) { m_title.assign(title); }
std::u16string RecordingWindow::GetTitle() const { return m_title; }
Rect RecordingWindow::GetItemRect(int id) const {
    const Control* c = Find(id);
    return c ? c->rect : Rect{};
}
void RecordingWindow::SetLimitText(int id, int maxChars) { At(id).limit = maxChars; }
void RecordingWindow::AddComboItem(int id, std::u16string_view text) {
    At(id).items.emplace_back(text);
}
void RecordingWindow::SetComboSelection(int id, int index) { At(id).selection = index; }
int RecordingWindow::GetComboSelection(int id) const {
    const Control* c = Find(id);
    return c ? c->selection : -1;
}
void RecordingWindow::AddTabItem(int id, std::u16string_view text) {
    Control& c = At(id);
    c.items.emplace_back(text);
    if (c.selection < 0) c.selection = 0;
}
void RecordingWindow::SetTabSelection(int id, int index) { At(id).selection = index; }
int RecordingWindow::GetTabSelection(int id) const {
    const Control* c = Find(id);
    return c ? c->selection : -1;
}

int RecordingWindow::MessageBox(std::u16string_view text, std::u16string_view caption,
                                uint32_t flags) {
    m_messageBoxes.push_back({std::u16string(text), std::u16string(caption), flags});
    // Every box is recorded and answered IDOK at once, whatever its flags.
    return IDOK;
}

std::optional<std::u16string> RecordingWindow::OpenFileDialog(const FileDialogOptions& options) {
    fileDialogCalls.push_back(options);
    // Queued answers are consumed in order. With none left, the dialog sees nullopt, as for a
    // cancel.
    if (fileDialogAnswers.empty()) return std::nullopt;
    auto answer = fileDialogAnswers.front();
    fileDialogAnswers.erase(fileDialogAnswers.begin());
    return answer;
}

// Runs the child on the calling thread in this order: attach, init, the test's script, then
// WM_DESTROY. If the script never calls EndDialog on the child, the result is IDCANCEL.
int RecordingWindow::RunModalChild(const DialogTemplate& dialogTemplate, IDialogHandler& handler) {
    RecordingWindow child(dialogTemplate);
    child.SetHandler(&handler);
    handler.OnAttach(&child);
    handler.WindowProc(WM_INITDIALOG, 0, 0);
    if (childScript) childScript(child, handler);
    if (!child.endResult) child.endResult = IDCANCEL;
    handler.WindowProc(WM_DESTROY, 0, 0);
    return *child.endResult;
}

void RecordingWindow::EndDialog(int result) { endResult = result; }

void RecordingWindow::InvalidateItem(int id) {
    std::lock_guard lock(m_asyncLock);
    ++m_invalidateCount[id];
}

void RecordingWindow::InvalidateItemRect(int id, const Rect& rect) {
    std::lock_guard lock(m_asyncLock);
    m_invalidatedRects[id].push_back(rect);
}

void RecordingWindow::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard lock(m_asyncLock);
        m_posted.push_back({message, wParam, lParam});
    }
    // The notification is sent after the lock is released, so a woken waiter can take the lock at
    // once.
    m_postedCv.notify_all();
}

std::vector<RecordingWindow::MessageBoxCall> RecordingWindow::MessageBoxes() const {
    return m_messageBoxes;
}
void RecordingWindow::ClearMessageBoxes() { m_messageBoxes.clear(); }

int RecordingWindow::InvalidateCount(int id) const {
    std::lock_guard lock(m_asyncLock);
    auto it = m_invalidateCount.find(id);
    return it == m_invalidateCount.end() ? 0 : it->second;
}

std::vector<Rect> RecordingWindow::InvalidatedRects(int id) const {
    std::lock_guard lock(m_asyncLock);
    auto it = m_invalidatedRects.find(id);
    return it == m_invalidatedRects.end() ? std::vector<Rect>{} : it->second;
}

// Takes the whole queue in posting order without delivering anything.
std::vector<RecordingWindow::Posted> RecordingWindow::TakePosted() {
    std::lock_guard lock(m_asyncLock);
    std::vector<Posted> all(m_posted.begin(), m_posted.end());
    m_posted.clear();
    return all;
}

std::optional<RecordingWindow::Posted> RecordingWindow::WaitPosted(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_asyncLock);
    // Returns nullopt only when the timeout passes with the queue still empty. Otherwise it
    // returns the oldest message.
    if (!m_postedCv.wait_for(lock, timeout, [this] { return !m_posted.empty(); })) return std::nullopt;
    Posted p = m_posted.front();
    m_posted.pop_front();
    return p;
}

int RecordingWindow::PumpPosted(IDialogHandler& handler) {
    int delivered = 0;
    for (;;) {
        Posted p;
        {
            std::lock_guard lock(m_asyncLock);
            if (m_posted.empty()) return delivered;
            p = m_posted.front();
            m_posted.pop_front();
        }
        // The lock is dropped before delivery, so messages posted meanwhile by the handler or a
        // worker are delivered in the same call. The loop ends only when the queue is empty.
        handler.WindowProc(p.message, p.wParam, p.lParam);
        ++delivered;
    }
}

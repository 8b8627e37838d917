#include "platform/console/ConsoleDialogWindow.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>

#include "platform/console/TextCanvas.h"
#include "platform/dialog/WindowMessages.h"
#include "platform/text/Text.h"

namespace console {

using namespace dialog;

std::u16string DefaultPanelPhrase(PanelPhrase phrase) {
    switch (phrase) {
        case PanelPhrase::ButtonDisabled:
            return u"%s is disabled now";
        case PanelPhrase::Interrupted:
            return u"Interrupted: closing (running slots are stopped first)";
        case PanelPhrase::TooSmall:
            return u"Terminal too small: the panel needs %d x %d,";
        case PanelPhrase::TerminalSize:
            return u"this one is %d x %d. Enlarge it.";
        case PanelPhrase::Help:
            break;
    }
    return u"";
}

std::string ColorName(canvas::Color color) {
    if (color == canvas::Color{255, 255, 255}) return "white";
    if (color == canvas::Color{255, 255, 0}) return "yellow";
    if (color == canvas::Color{0, 255, 0}) return "green";
    if (color == canvas::Color{255, 0, 0}) return "red";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", color.red, color.green, color.blue);
    return buffer;
}

ConsoleDialogWindow::ConsoleDialogWindow(const DialogTemplate& dialogTemplate,
                                         ConsoleOptions options)
    : m_options(std::move(options)) {
    m_title = dialogTemplate.caption ? dialogTemplate.caption : u"";
    for (const ControlTemplate& c : dialogTemplate.controls) {
        Control& control = m_controls[c.id];
        control.kind = c.kind;
        control.style = c.style;
        control.text = c.text ? c.text : u"";
        control.caption = control.text;
        control.enabled = (c.style & StyleDisabled) == 0;
        control.visible = (c.style & StyleHidden) == 0;
        // One dialog unit is one "pixel" here; only hit tests and ordering use rectangles.
        control.rect = Rect{c.x, c.y, c.x + c.cx, c.y + c.cy};
    }
}

ConsoleDialogWindow::~ConsoleDialogWindow() {
    if (m_wakeFd.load() >= 0) close(m_wakeFd.load());
}

namespace {

constexpr uintptr_t MK_LBUTTON = 0x0001;

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
    interrupted.store(true);
}

// Installs the interrupt handlers for the life of one dialog run.
class InterruptGuard {
public:
    explicit InterruptGuard(bool active) : m_active(active) {
        if (!m_active) return;
        interrupted.store(false);
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_oldInt);
        sigaction(SIGTERM, &action, &m_oldTerm);
        // The terminal or the SSH session closed: the burns are closed as cleanly as on
        // SIGTERM rather than cut off with their rows unfinished.
        sigaction(SIGHUP, &action, &m_oldHup);
    }
    ~InterruptGuard() {
        if (!m_active) return;
        sigaction(SIGINT, &m_oldInt, nullptr);
        sigaction(SIGTERM, &m_oldTerm, nullptr);
        sigaction(SIGHUP, &m_oldHup, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    bool m_active;
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
    struct sigaction m_oldHup {};
};

}  // namespace

int ConsoleDialogWindow::Run(IDialogHandler& handler) {
    InterruptGuard guard(m_options.closeOnInterrupt);
    if (m_options.panel && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
        m_wakeFd.store(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (m_wakeFd.load() >= 0) m_panel = TerminalPanel::Open(*m_options.panel);
        if (m_panel) m_stderr.Start();
    }
    bool interruptDelivered = false;
    handler.OnAttach(this);
    handler.WindowProc(WM_INITDIALOG, 0, 0);
    while (!m_result) {
        if (!interruptDelivered && interrupted.load()) {
            interruptDelivered = true;
            if (m_panel) {
                m_status = m_options.panel->Say(PanelPhrase::Interrupted);
                m_dirty = true;
            } else {
                Print("interrupted: closing (running slots are stopped first)");
            }
            handler.WindowProc(WM_COMMAND, MakeCommandParam(IDCANCEL, BN_CLICKED), 0);
            continue;
        }
        Event event;
        if (m_panel) {
            if (!ServePanel(handler, event)) continue;
        } else {
            std::unique_lock lock(m_queueLock);
            // A signal handler cannot wake a condition variable, so look at the flag now and
            // then while the queue is quiet.
            if (!m_queueCv.wait_for(lock, std::chrono::milliseconds(100),
                                    [this] { return !m_queue.empty(); })) {
                continue;
            }
            event = m_queue.front();
            m_queue.pop_front();
            if (event.repaint) m_pendingRepaints.erase(event.id);
        }
        if (event.repaint) {
            Paint(handler, event.id);
        } else {
            handler.WindowProc(event.message, event.wParam, event.lParam);
        }
    }
    handler.WindowProc(WM_DESTROY, 0, 0);
    // The last repaints the workers asked for before they were joined.
    std::deque<Event> rest;
    {
        std::lock_guard lock(m_queueLock);
        rest.swap(m_queue);
    }
    for (const Event& event : rest) {
        if (event.repaint) Paint(handler, event.id);
    }
    if (m_panel) {
        // The terminal goes back to its normal screen; the caller prints its summary there.
        m_panel->Close();
        m_panel.reset();
        // The lines the panel showed, now where the terminal keeps them.
        m_stderr.Stop();
    }
    return *m_result;
}

bool ConsoleDialogWindow::ServePanel(IDialogHandler& handler, Event& event) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    bool queued;
    {
        std::lock_guard lock(m_queueLock);
        queued = !m_queue.empty();
        // Busy workers must not keep the screen and the keyboard waiting.
        if (queued && now - m_lastServed < milliseconds(50)) {
            event = m_queue.front();
            m_queue.pop_front();
            if (event.repaint) m_pendingRepaints.erase(event.id);
            return true;
        }
    }
    m_lastServed = now;
    if (m_dirty) {
        m_panel->Draw(*this, m_pictures, m_title, m_status);
        m_dirty = false;
    }
    // A signal handler cannot wake this either, so the wait is bounded as in the line log.
    const int wakeFd = m_wakeFd.load();
    pollfd fds[3] = {{m_terminalGone ? -1 : STDIN_FILENO, POLLIN, 0},
                     {wakeFd, POLLIN, 0},
                     {m_stderr.Fd(), POLLIN, 0}};
    poll(fds, m_stderr.Active() ? 3 : 2, queued ? 0 : 100);
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // The terminal went away without a hang-up signal reaching us (the shell that got it
        // lives on, a multiplexer was killed): nobody can answer the panel any more, so close
        // as on SIGHUP instead of serving a dead terminal for ever.
        m_terminalGone = true;
        interrupted.store(true);
    }
    if (fds[1].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] const ssize_t n = read(wakeFd, &count, sizeof count);
    }
    for (const std::string& line : m_stderr.TakeLines()) {
        m_status = text::FromUtf8(line);
        m_dirty = true;
    }
    // Read even without input ready: the library reports a resized terminal as a key.
    for (int key : m_panel->ReadKeys()) {
        if (m_result) break;
        OnKey(handler, key);
    }
    return false;
}

void ConsoleDialogWindow::OnKey(IDialogHandler& handler, int key) {
    m_dirty = true;
    if (key == TerminalPanel::KeyResize) return;
    const PanelAction action = m_options.panel->ActionForKey(key);
    switch (action.kind) {
        case PanelAction::None:
            return;
        case PanelAction::DoubleClick: {
            // The message a double-click at the tile's centre sends; tiles are never disabled.
            const Rect rect = GetItemRect(action.id);
            m_status.clear();
            handler.WindowProc(
                WM_LBUTTONDBLCLK, MK_LBUTTON,
                MakePointParam((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2));
            return;
        }
        case PanelAction::Click: {
            Control& control = m_controls[action.id];
            if (!control.visible || !control.enabled) {
                // As a disabled button takes no click: Exit stays refused while slots burn.
                m_status = text::FormatText(m_options.panel->Say(PanelPhrase::ButtonDisabled),
                                            {std::u16string_view(control.text)});
                return;
            }
            m_status.clear();
            if (control.kind == ControlKind::AutoRadioButton) {
                for (const PanelButton& radio : m_options.panel->radios)
                    m_controls[radio.id].checked = false;
                control.checked = true;
            }
            handler.WindowProc(WM_COMMAND, MakeCommandParam(action.id, BN_CLICKED), 0);
            // The framework's cancel handling, unless the handler already ended the dialog.
            if (action.id == IDCANCEL && !m_result) EndDialog(IDCANCEL);
            return;
        }
    }
}

void ConsoleDialogWindow::Wake() {
    const int fd = m_wakeFd.load();
    if (fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

void ConsoleDialogWindow::Paint(IDialogHandler& handler, int id) {
    auto it = m_controls.find(id);
    if (it == m_controls.end() || (it->second.style & StyleOwnerTile) == 0) return;
    TextCanvas canvas;
    handler.WindowProc(WM_CTLCOLORSTATIC,
                       reinterpret_cast<uintptr_t>(static_cast<canvas::ICanvas*>(&canvas)), id);
    if (m_panel) {
        TilePicture picture{canvas.Filled(), canvas.Fill(), canvas.Lines()};
        TilePicture& kept = m_pictures[id];
        if (!(kept == picture)) {
            kept = std::move(picture);
            m_dirty = true;
        }
        return;
    }
    std::string line = "slot " + text::ToUtf8(it->second.caption);
    while (line.size() < 8) line.push_back(' ');
    line += canvas.Filled() ? ColorName(canvas.Fill()) : std::string("-");
    while (line.size() < 16) line.push_back(' ');
    for (size_t i = 0; i < canvas.Lines().size(); ++i) {
        line += (i == 0 ? "" : " | ") + text::ToUtf8(canvas.Lines()[i]);
    }
    if (line == it->second.lastPrinted) return;
    it->second.lastPrinted = line;
    Print(line);
}

void ConsoleDialogWindow::Print(const std::string& line) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const int millis =
        static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    std::fprintf(m_options.out, "%02d:%02d:%02d.%03d  %s\n", local.tm_hour, local.tm_min,
                 local.tm_sec, millis, line.c_str());
    std::fflush(m_options.out);
}

void ConsoleDialogWindow::SetItemText(int id, std::u16string_view text) {
    Control& control = m_controls[id];
    const bool changed = control.text != text;
    control.text.assign(text);
    if (m_panel) {
        m_dirty = m_dirty || changed;
        return;
    }
    auto watched = m_options.watchedTexts.find(id);
    if (changed && watched != m_options.watchedTexts.end()) {
        Print(watched->second + " " + text::ToUtf8(text));
    }
}
void ConsoleDialogWindow::SetItemToolTip(int id, std::u16string_view text) {
    Control& control = m_controls[id];
    if (control.toolTip == text) return;
    control.toolTip.assign(text);
    if (m_panel) {
        m_dirty = true;
        return;
    }
    // The line log has no pointer to rest on a tile: the change is a line of its own.
    if ((control.style & StyleOwnerTile) != 0)
        Print("slot " + text::ToUtf8(control.caption) + " tip " + text::ToUtf8(text));
}
std::u16string ConsoleDialogWindow::GetItemToolTip(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? std::u16string() : it->second.toolTip;
}
std::u16string ConsoleDialogWindow::GetItemText(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? std::u16string() : it->second.text;
}
void ConsoleDialogWindow::EnableItem(int id, bool enable) {
    m_controls[id].enabled = enable;
    m_dirty = true;
}
bool ConsoleDialogWindow::IsItemEnabled(int id) const {
    auto it = m_controls.find(id);
    return it != m_controls.end() && it->second.enabled;
}
void ConsoleDialogWindow::ShowItem(int id, bool show) {
    m_controls[id].visible = show;
    m_dirty = true;
}
bool ConsoleDialogWindow::IsItemVisible(int id) const {
    auto it = m_controls.find(id);
    return it != m_controls.end() && it->second.visible;
}
void ConsoleDialogWindow::CheckItem(int id, bool checked) {
    m_controls[id].checked = checked;
    m_dirty = true;
}
bool ConsoleDialogWindow::IsItemChecked(int id) const {
    auto it = m_controls.find(id);
    return it != m_controls.end() && it->second.checked;
}
void ConsoleDialogWindow::SetTitle(std::u16string_view title) {
    if (m_title != title) {
        m_dirty = true;
        if (!m_panel) Print("title " + text::ToUtf8(title));
    }
    m_title.assign(title);
}
std::u16string ConsoleDialogWindow::GetTitle() const {
    return m_title;
}
Rect ConsoleDialogWindow::GetItemRect(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? Rect{} : it->second.rect;
}
void ConsoleDialogWindow::SetLimitText(int, int) {}
void ConsoleDialogWindow::AddComboItem(int id, std::u16string_view text) {
    m_controls[id].items.emplace_back(text);
}
void ConsoleDialogWindow::SetComboSelection(int id, int index) {
    m_controls[id].selection = index;
}
int ConsoleDialogWindow::GetComboSelection(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? -1 : it->second.selection;
}
void ConsoleDialogWindow::AddTabItem(int id, std::u16string_view text) {
    Control& control = m_controls[id];
    control.items.emplace_back(text);
    if (control.selection < 0) control.selection = 0;
}
void ConsoleDialogWindow::SetTabSelection(int id, int index) {
    m_controls[id].selection = index;
}
int ConsoleDialogWindow::GetTabSelection(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? -1 : it->second.selection;
}

int ConsoleDialogWindow::MessageBox(std::u16string_view text, std::u16string_view caption,
                                    uint32_t) {
    if (m_panel) {
        // On the message line; standard error would scribble over the panel unless it is
        // taken, and then it keeps the text for the terminal once the panel has closed.
        std::u16string shown = std::u16string(caption) + u": " + std::u16string(text);
        for (char16_t& c : shown) c = c == u'\n' ? u' ' : c;
        m_status = shown;
        m_dirty = true;
        if (m_stderr.Active()) std::fprintf(stderr, "%s\n", text::ToUtf8(shown).c_str());
        return IDOK;
    }
    std::fprintf(stderr, "%s: %s\n", text::ToUtf8(caption).c_str(), text::ToUtf8(text).c_str());
    return IDOK;
}

std::optional<std::u16string> ConsoleDialogWindow::OpenFileDialog(const FileDialogOptions&) {
    return std::nullopt;  // nobody to ask in a terminal
}

int ConsoleDialogWindow::RunModalChild(const DialogTemplate&, IDialogHandler&) {
    return IDCANCEL;  // no child dialogs in a terminal
}

void ConsoleDialogWindow::EndDialog(int result) {
    m_result = result;
}

void ConsoleDialogWindow::InvalidateItem(int id) {
    {
        std::lock_guard lock(m_queueLock);
        // One pending repaint per control is enough: it paints the newest fields.
        if (!m_pendingRepaints.insert(id).second) return;
        m_queue.push_back(Event{true, id, 0, 0, 0});
    }
    m_queueCv.notify_one();
    Wake();
}

void ConsoleDialogWindow::InvalidateItemRect(int id, const Rect&) {
    InvalidateItem(id);
}

void ConsoleDialogWindow::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard lock(m_queueLock);
        m_queue.push_back(Event{false, 0, message, wParam, lParam});
    }
    m_queueCv.notify_one();
    Wake();
}

}  // namespace console

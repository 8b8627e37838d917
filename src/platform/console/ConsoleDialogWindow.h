// The dialog window in a terminal: controls are kept as state, painted statics (the tiles)
// are "painted" into a text canvas, and a message queue stands in for the desktop's event
// loop. On an interactive terminal (a panel layout given, stdin and stdout terminals) the
// dialog is drawn in place and keys press its buttons; otherwise every tile change is
// printed as one line.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/console/PanelLayout.h"
#include "platform/console/StderrCapture.h"
#include "platform/console/TerminalPanel.h"
#include "platform/dialog/DialogWindow.h"

namespace console {

struct ConsoleOptions {
    std::FILE* out = stdout;
    // Controls whose text changes are printed as "<label> <text>" lines (e.g. the counters).
    std::map<int, std::string> watchedTexts;
    // Ctrl-C, SIGTERM or SIGHUP closes the dialog the way its Cancel command does (the handler then
    // shuts down cleanly) instead of killing the process mid-run.
    bool closeOnInterrupt = false;
    // Draw the dialog in place and take keys, when stdin and stdout are a terminal the
    // terminal library can drive. Without it (or on a pipe) the line log above is kept.
    std::optional<PanelLayout> panel;
};

class ConsoleDialogWindow : public dialog::IDialogWindow {
public:
    ConsoleDialogWindow(const dialog::DialogTemplate& dialogTemplate, ConsoleOptions options);
    ~ConsoleDialogWindow() override;
    ConsoleDialogWindow(const ConsoleDialogWindow&) = delete;
    ConsoleDialogWindow& operator=(const ConsoleDialogWindow&) = delete;

    // Runs the dialog: OnAttach, WM_INITDIALOG, then every queued message until EndDialog,
    // then WM_DESTROY. Returns the EndDialog result.
    int Run(dialog::IDialogHandler& handler);

    void SetItemText(int id, std::u16string_view text) override;
    std::u16string GetItemText(int id) const override;
    void SetItemToolTip(int id, std::u16string_view text) override;
    std::u16string GetItemToolTip(int id) const override;
    void EnableItem(int id, bool enable) override;
    bool IsItemEnabled(int id) const override;
    void ShowItem(int id, bool show) override;
    bool IsItemVisible(int id) const override;
    void CheckItem(int id, bool checked) override;
    bool IsItemChecked(int id) const override;
    void SetTitle(std::u16string_view title) override;
    std::u16string GetTitle() const override;
    dialog::Rect GetItemRect(int id) const override;
    void SetLimitText(int id, int maxChars) override;
    void AddComboItem(int id, std::u16string_view text) override;
    void SetComboSelection(int id, int index) override;
    int GetComboSelection(int id) const override;
    void AddTabItem(int id, std::u16string_view text) override;
    void SetTabSelection(int id, int index) override;
    int GetTabSelection(int id) const override;
    int MessageBox(std::u16string_view text, std::u16string_view caption, uint32_t flags) override;
    std::optional<std::u16string> OpenFileDialog(const dialog::FileDialogOptions& options) override;
    int RunModalChild(const dialog::DialogTemplate& dialogTemplate,
                      dialog::IDialogHandler& handler) override;
    void EndDialog(int result) override;
    void InvalidateItem(int id) override;
    void InvalidateItemRect(int id, const dialog::Rect& rect) override;
    void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

private:
    struct Control {
        dialog::ControlKind kind = dialog::ControlKind::Static;
        uint32_t style = 0;
        std::u16string text;
        std::u16string toolTip;
        std::u16string caption;  // the template's text: a tile's slot number
        bool enabled = true;
        bool visible = true;
        bool checked = false;
        std::vector<std::u16string> items;
        int selection = -1;
        dialog::Rect rect;
        std::string lastPrinted;
    };
    struct Event {
        bool repaint = false;
        int id = 0;
        uint32_t message = 0;
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
    };

    void Paint(dialog::IDialogHandler& handler, int id);
    void Print(const std::string& line);
    // Interactive panel: waits for keys, queued events or a signal; draws what changed and
    // handles the keys typed. false when no event was taken from the queue.
    bool ServePanel(dialog::IDialogHandler& handler, Event& event);
    void OnKey(dialog::IDialogHandler& handler, int key);
    void Wake();

    ConsoleOptions m_options;
    std::map<int, Control> m_controls;
    std::u16string m_title;
    std::optional<int> m_result;

    std::mutex m_queueLock;  // posts and invalidations come from any thread
    std::condition_variable m_queueCv;
    std::deque<Event> m_queue;
    std::set<int> m_pendingRepaints;

    // The interactive panel; UI thread only, except m_wakeFd, which any thread writes.
    std::unique_ptr<TerminalPanel> m_panel;
    std::atomic<int> m_wakeFd{-1};
    std::map<int, TilePicture> m_pictures;
    StderrCapture m_stderr;  // while the panel is drawn
    std::u16string m_status;
    bool m_dirty = true;
    bool m_terminalGone = false;  // the panel's terminal hung up
    std::chrono::steady_clock::time_point m_lastServed;
};

}  // namespace console

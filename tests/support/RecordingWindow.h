// A dialog window for tests: remembers every control's text and state, records message
// boxes, invalidations and posted messages, and answers file dialogs from a script.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog/DialogWindow.h"

class RecordingWindow : public dialog::IDialogWindow {
public:
    struct Control {
        std::u16string text;
        std::u16string toolTip;
        bool enabled = true;
        bool visible = true;
        bool checked = false;
        int limit = 0;
        std::vector<std::u16string> items;  // combo or tab items
        int selection = -1;
        dialog::Rect rect;
        dialog::ControlKind kind = dialog::ControlKind::Static;
    };
    struct MessageBoxCall {
        std::u16string text;
        std::u16string caption;
        uint32_t flags;
    };
    struct Posted {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };

    RecordingWindow() = default;
    // Creates the template's controls with their texts, states and rectangles (1 dialog unit
    // = 1 pixel here), and attaches handler if given.
    explicit RecordingWindow(const dialog::DialogTemplate& dialogTemplate);

    // When set, text changes of edits are delivered as EN_CHANGE to this handler, the way a
    // real edit control reports them.
    void SetHandler(dialog::IDialogHandler* handler) { m_handler = handler; }
    // Types text at the end of an edit, one character at a time, each with its EN_CHANGE.
    void Type(int id, std::u16string_view characters);
    // Delivers a click of a button (BN_CLICKED) to the handler; auto check boxes and radio
    // buttons change their check state first, as the platform does.
    void Click(int id);

    // IDialogWindow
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

    // Test side.
    std::vector<MessageBoxCall> MessageBoxes() const;
    void ClearMessageBoxes();
    std::vector<std::optional<std::u16string>> fileDialogAnswers;  // consumed front first
    std::vector<dialog::FileDialogOptions> fileDialogCalls;
    // Called by RunModalChild with the child's own window after WM_INITDIALOG; the script
    // ends the child with EndDialog. Without a script the child ends with IDCANCEL.
    std::function<void(RecordingWindow& child, dialog::IDialogHandler& handler)> childScript;
    std::optional<int> endResult;

    int InvalidateCount(int id) const;
    std::vector<dialog::Rect> InvalidatedRects(int id) const;
    // Takes every posted message so far.
    std::vector<Posted> TakePosted();
    // Waits until a message is posted (or the timeout passes) and returns it.
    std::optional<Posted> WaitPosted(std::chrono::milliseconds timeout);
    // Delivers posted messages to the handler until none is left.
    int PumpPosted(dialog::IDialogHandler& handler);
    const Control* Find(int id) const;

private:
    Control& At(int id);

    dialog::IDialogHandler* m_handler = nullptr;
    std::map<int, Control> m_controls;
    std::map<int, std::vector<int>> m_radioGroups;
    std::u16string m_title;
    std::vector<MessageBoxCall> m_messageBoxes;

    mutable std::mutex m_asyncLock;  // invalidations and posts come from worker threads
    std::condition_variable m_postedCv;
    std::deque<Posted> m_posted;
    std::map<int, int> m_invalidateCount;
    std::map<int, std::vector<dialog::Rect>> m_invalidatedRects;
};

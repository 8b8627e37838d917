// The window the system's dialogs drive, addressed by control id. Implementations: the Qt
// desktop window, the console panel, and a recording fake in the tests.
//
// Threads: every call is for the UI thread except InvalidateItem, InvalidateItemRect and
// PostMessage, which any thread may call and which never wait for the UI thread (a worker
// may hold burnLock while it calls them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dialog/DialogTemplate.h"
#include "platform/dialog/Geometry.h"

namespace dialog {

class IDialogWindow;

// The logic side of a dialog. Every message reaches WindowProc on the UI thread: WM_INITDIALOG
// once after OnAttach, commands, posted messages, WM_CTLCOLORSTATIC for painted statics and
// finally WM_DESTROY.
class IDialogHandler {
public:
    virtual ~IDialogHandler() = default;
    virtual void OnAttach(IDialogWindow* window) = 0;
    virtual intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

enum MessageBoxFlags : uint32_t {
    MB_OK = 0x0,
    MB_ICONERROR = 0x10,
    MB_ICONWARNING = 0x30,  // shown without waiting for the operator where a window can
};

struct FileDialogOptions {
    std::u16string filter;          // "HEX Files (*.hex)|*.hex||"
    std::u16string defaultExtension;
    std::u16string initialName;
    bool mustExist = true;
};

class IDialogWindow {
public:
    virtual ~IDialogWindow() = default;

    virtual void SetItemText(int id, std::u16string_view text) = 0;
    virtual std::u16string GetItemText(int id) const = 0;
    // The text shown while the pointer rests on the control (empty: none); a terminal shows
    // it where it can.
    virtual void SetItemToolTip(int id, std::u16string_view text) = 0;
    virtual std::u16string GetItemToolTip(int id) const = 0;
    virtual void EnableItem(int id, bool enable) = 0;
    virtual bool IsItemEnabled(int id) const = 0;
    virtual void ShowItem(int id, bool show) = 0;
    virtual bool IsItemVisible(int id) const = 0;
    virtual void CheckItem(int id, bool checked) = 0;
    virtual bool IsItemChecked(int id) const = 0;
    virtual void SetTitle(std::u16string_view title) = 0;
    virtual std::u16string GetTitle() const = 0;
    // The control's rectangle in the dialog's client coordinates, in pixels.
    virtual Rect GetItemRect(int id) const = 0;

    // Edit, combo box and tab control extras used by the settings dialog.
    virtual void SetLimitText(int id, int maxChars) = 0;
    virtual void AddComboItem(int id, std::u16string_view text) = 0;
    virtual void SetComboSelection(int id, int index) = 0;
    virtual int GetComboSelection(int id) const = 0;
    virtual void AddTabItem(int id, std::u16string_view text) = 0;
    virtual void SetTabSelection(int id, int index) = 0;
    virtual int GetTabSelection(int id) const = 0;

    // Modal on this window (a warning, MB_ICONWARNING, need not wait); returns IDOK.
    virtual int MessageBox(std::u16string_view text, std::u16string_view caption,
                           uint32_t flags) = 0;
    // nullopt when the operator cancels.
    virtual std::optional<std::u16string> OpenFileDialog(const FileDialogOptions& options) = 0;
    // Runs another template modally, owned by this window; returns its EndDialog result.
    virtual int RunModalChild(const DialogTemplate& dialogTemplate, IDialogHandler& handler) = 0;
    // Ends this dialog's modal run with the result after WM_DESTROY has been handled.
    virtual void EndDialog(int result) = 0;

    // Any thread. rect is in the control's own client pixels.
    virtual void InvalidateItem(int id) = 0;
    virtual void InvalidateItemRect(int id, const Rect& rect) = 0;
    virtual void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

}  // namespace dialog

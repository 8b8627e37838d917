// A dialog template built into a Qt dialog with absolutely placed controls, driven by its
// handler through dialog::IDialogWindow.
//
// Scale: 1.5 pixels per dialog unit in both directions, so a tile of 88 x 83 units is
// 132 x 125 pixels and holds its 130 x 120-pixel pictogram, where the screen has room for
// the whole window; otherwise as much as fits (dialogscale). Fonts and the painted tiles
// follow the scale, and item rectangles and double-click points are in the scaled pixels, so
// a hit test against GetItemRect finds the tile that was clicked at any scale.
//
// What reaches the handler (always on the UI thread): WM_INITDIALOG and WM_DESTROY around the
// modal run; WM_COMMAND for button clicks (BN_CLICKED, also from Enter on the default
// button), edit changes (EN_CHANGE, also when the program sets the text), combo selections
// (CBN_SELCHANGE) and tab changes (TCN_SELCHANGE); WM_CTLCOLORSTATIC with a canvas::ICanvas*
// when a painted static repaints; WM_LBUTTONDBLCLK for double-clicks on the background or a
// static, in the dialog's client pixels; WM_SYSCOMMAND from the context menu; posted messages.
//
// Cancel: Escape, the close button and a click on button IDCANCEL deliver WM_COMMAND IDCANCEL;
// unless the handler ended the dialog while handling it, the dialog then ends with IDCANCEL.
// While the dialog has a disabled IDCANCEL button, Escape and the close button do nothing.
// IDOK has no such default: a handler ends its dialog on IDOK itself.
#pragma once

#include <QRect>
#include <QString>
#include <map>
#include <mutex>

#include "platform/dialog/DialogWindow.h"
#include "platform/dialog/WindowMessages.h"
#include "platform/qt/QtDialogOptions.h"

class QWidget;
class DialogSurface;

class QtDialogWindow : public dialog::IDialogWindow {
public:
    // Builds the window and its controls (not shown yet). parent: the owner of a child dialog.
    QtDialogWindow(const dialog::DialogTemplate& dialogTemplate, dialog::IDialogHandler& handler,
                   const QtDialogOptions& options, QWidget* parent = nullptr);
    ~QtDialogWindow() override;
    QtDialogWindow(const QtDialogWindow&) = delete;
    QtDialogWindow& operator=(const QtDialogWindow&) = delete;

    // The modal run: OnAttach, WM_INITDIALOG, show and run until EndDialog, WM_DESTROY.
    // Returns the EndDialog result.
    int Run();

    // Pixels per dialog unit, horizontally and vertically, chosen when the window was built.
    double UnitScale() const { return m_unitScale; }
    int UnitsToPixels(int units) const;

    QWidget* Widget() const;
    // The control's widget (for a tab control, its tab bar); nullptr for an unknown id.
    QWidget* Control(int id) const;
    // Renders the window's client area to a PNG file.
    bool SaveScreenshot(const QString& path) const;
    // The system asks the program to end (a signal): modal children give way, then the
    // handler gets the cancel command as from the cancel button, even while that is
    // disabled, and the dialog ends unless the handler ended it. UI thread only.
    void CloseOnRequest();

    // dialog::IDialogWindow
    void SetItemText(int id, std::u16string_view text) override;
    void SetItemToolTip(int id, std::u16string_view text) override;
    std::u16string GetItemToolTip(int id) const override;
    std::u16string GetItemText(int id) const override;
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
    struct ControlEntry {
        dialog::ControlKind kind;
        QWidget* widget;     // the control
        QWidget* companion;  // a tab control's page frame; shown, hidden and enabled with it
        QRect area;          // the template's rectangle in pixels
    };

    void Build(const dialog::DialogTemplate& dialogTemplate);
    void AddControl(const dialog::ControlTemplate& control, class QButtonGroup*& radioGroup,
                    bool previousWasRadio);
    const ControlEntry* Find(int id) const;
    void Command(int id, uint16_t notification);
    void CancelRequested();
    void Repaint(int id, const QRect* area);
    bool IsEnterNeverPressed(const QWidget* widget) const;
    void KeepFocusForEnter();

    dialog::IDialogHandler& m_handler;
    QtDialogOptions m_options;
    double m_unitScale = 1.5;
    int m_defaultButtonId = 0;          // the template's default push button, 0 = none
    DialogSurface* m_dialog = nullptr;  // owned; deleted with this window
    // Filled while building and never changed afterwards, so other threads may look up.
    std::map<int, ControlEntry> m_controls;
    const dialog::DialogTemplate* m_building = nullptr;  // while Build runs
    int m_result = dialog::IDCANCEL;
    bool m_ended = false;

    // Guards m_closed against the widgets going away while another thread posts to them.
    mutable std::mutex m_asyncLock;
    bool m_closed = false;
};

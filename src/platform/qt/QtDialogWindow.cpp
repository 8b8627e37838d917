/*
 * Builds a Qt dialog from a dialog template and drives a Windows-style handler with messages. The
 * constructor picks the pixels per dialog unit and creates the DialogSurface, whose callbacks
 * become handler calls. Build then creates the controls in template order and records each one
 * that has an id in m_controls. The item methods look controls up by id and ignore unknown ids.
 * Run sends OnAttach and WM_INITDIALOG and runs the window until EndDialog. It then shuts the gate
 * that the any-thread calls check under m_asyncLock, and sends WM_DESTROY.
 */
#include "platform/qt/QtDialogWindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabBar>
#include <algorithm>

#include "platform/canvas/Canvas.h"
#include "platform/qt/AppIcon.h"
#include "platform/qt/DialogScale.h"
#include "platform/qt/DialogSurface.h"
#include "platform/qt/EditLimitValidator.h"
#include "platform/qt/FileDialogFilter.h"
#include "platform/qt/FittedButton.h"
#include "platform/qt/FittedLabel.h"
#include "platform/qt/PaintedStatic.h"
#include "platform/qt/PostedMessageEvent.h"
#include "platform/qt/QtFonts.h"

using dialog::ControlKind;

namespace {

// The width, in dialog units, a radio button or check box may take: its own, or up to the
// next control to its right on its line, or the edge of the group box or tab control around
// it. A text that needs more than the template gave it then keeps a legible font.
int RoomToTheRight(const dialog::DialogTemplate& dialogTemplate,
                   const dialog::ControlTemplate& control) {
    // Dialog units kept clear between the control and whatever limits it.
    constexpr int Gap = 3;
    // The starting limit is the dialog's right edge less Gap, in the template's dialog units.
    int limit = dialogTemplate.cx - Gap;
    for (const dialog::ControlTemplate& other : dialogTemplate.controls) {
        if (&other == &control) continue;
        const bool container = other.kind == ControlKind::GroupBox ||
                               other.kind == ControlKind::TabControl;
        if (container) {
            // Only a container that encloses the whole control narrows the room, to its right edge
            // less Gap. A container is never taken as a neighbour on the line.
            const bool inside = other.x <= control.x && control.x + control.cx <= other.x + other.cx &&
                                other.y <= control.y && control.y + control.cy <= other.y + other.cy;
            if (inside) limit = std::min(limit, other.x + other.cx - Gap);
            continue;
        }
        // The two rectangles overlap vertically. Only controls that start right of this one's left
        // edge limit it, so those to the left or at the same x are ignored.
        const bool sameLine = other.y < control.y + control.cy && control.y < other.y + other.cy;
        if (sameLine && other.x > control.x) limit = std::min(limit, other.x - Gap);
    }
    // Example: a check box at x 10, cx 40, with an edit at x 80 on its line, inside a group box
    // ending at 120, in a dialog 200 wide. The limits 197, 117 and 77 give 77, so it may take 67
    // units. The result is never less than the template width.
    return std::max(control.cx, limit - control.x);
}

QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString ToQString(const char16_t* text) {
    // A null pointer gives an empty string.
    return text ? QString::fromUtf16(text) : QString();
}

constexpr int IconPixels = 32;  // an icon control shows the icon at its own size

// The tab row along the top of the control's rectangle, as tall as its tabs; the page frame
// fills the rest.
void LayoutTabControl(QTabBar* tabs, QWidget* frame, const QRect& area) {
    const int rowHeight = std::min(tabs->sizeHint().height(), area.height());
    tabs->setGeometry(area.x(), area.y(), area.width(), rowHeight);
    // The frame starts one pixel above the row's bottom, so its top line runs under tabs that draw
    // no base of their own. Example: an area 200 high with 24-pixel tabs gives a row of 24 and a
    // frame from y + 23, 177 high.
    frame->setGeometry(area.adjusted(0, std::max(rowHeight - 1, 0), 0, 0));
}
constexpr uintptr_t MK_LBUTTON = 0x0001;

}  // namespace

int QtDialogWindow::UnitsToPixels(int units) const {
    return dialogscale::UnitsToPixels(units, m_unitScale);
}

QtDialogWindow::QtDialogWindow(const dialog::DialogTemplate& dialogTemplate,
                               dialog::IDialogHandler& handler, const QtDialogOptions& options,
                               QWidget* parent)
    : m_handler(handler), m_options(options) {
    // The default icon is set before Build, because the window and the Icon controls use it there.
    if (m_options.windowIcon.isNull()) m_options.windowIcon = appicon::MakeAppIcon();

    DialogSurface::Callbacks callbacks;
    callbacks.cancel = [this] { CancelRequested(); };
    // Reported as a left double-click with the left button down and the surface's point packed
    // into lParam.
    callbacks.doubleClick = [this](QPoint point) {
        m_handler.WindowProc(dialog::WM_LBUTTONDBLCLK, MK_LBUTTON,
                             dialog::MakePointParam(point.x(), point.y()));
    };
    callbacks.systemMenuItem = [this] {
        m_handler.WindowProc(dialog::WM_SYSCOMMAND, m_options.systemMenuCommand, 0);
    };
    callbacks.posted = [this](uint32_t message, uintptr_t wParam, intptr_t lParam) {
        m_handler.WindowProc(message, wParam, lParam);
    };
    // Every show or activation rechecks the focus, so Enter reaches the default button.
    callbacks.shownOrActivated = [this] { KeepFocusForEnter(); };
    // A child opens on its owner's screen, the main window on the primary one (where the
    // window manager puts a new window).
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    // An explicit unitScale wins; otherwise the scale follows from the template's size and that
    // screen. It must be known before Build, because every rectangle and font is derived from it.
    m_unitScale = m_options.unitScale.value_or(
        dialogscale::UnitScaleFor(QSize(dialogTemplate.cx, dialogTemplate.cy), screen));
    m_dialog = new DialogSurface(std::move(callbacks), ToQString(m_options.systemMenuText), parent);
    Build(dialogTemplate);
}

QtDialogWindow::~QtDialogWindow() {
    {
        // The gate shuts before the surface is deleted. Repaint and PostMessage check m_closed
        // under the same lock, so no other thread can queue work after this point.
        std::lock_guard lock(m_asyncLock);
        m_closed = true;
    }
    delete m_dialog;  // takes its controls and any message still queued for them
}

void QtDialogWindow::Build(const dialog::DialogTemplate& dialogTemplate) {
    m_dialog->setWindowTitle(ToQString(dialogTemplate.caption));
    m_dialog->setWindowIcon(m_options.windowIcon);
    // Fonts follow the window's size against the one the templates were drawn at.
    const double fontScale = m_unitScale / dialogscale::PreferredUnitScale;
    // Example: at PreferredUnitScale the factor is 1 and fonts keep their size; a window built at
    // three quarters of that scale gets fonts three quarters as large.
    m_dialog->setFont(qtfonts::DialogFont(dialogTemplate, fontScale));
    // The window is laid out once, in pixels, and cannot be resized.
    m_dialog->setFixedSize(UnitsToPixels(dialogTemplate.cx), UnitsToPixels(dialogTemplate.cy));

    QButtonGroup* radioGroup = nullptr;
    bool previousWasRadio = false;
    // Set only while the loop runs, so AddControl can measure a radio button's or check box's room
    // against its siblings; outside the loop it keeps the template width.
    m_building = &dialogTemplate;
    for (const dialog::ControlTemplate& control : dialogTemplate.controls) {
        AddControl(control, radioGroup, previousWasRadio);
        // Tells the next AddControl whether it continues a run of radio buttons.
        previousWasRadio = control.kind == ControlKind::AutoRadioButton;
    }
    m_building = nullptr;

    // A painted tile draws at the size it was designed for and scales the drawing, its texts
    // included, so it gets the font unscaled; every other control gets it at the window's size.
    const QFont designFont = m_options.controlFont.value_or(qtfonts::ControlFont());
    const QFont controlFont = m_options.controlFont
                                  ? qtfonts::Scaled(*m_options.controlFont, fontScale)
                                  : qtfonts::ControlFont(fontScale);
    // Ids in controlFontIds that the template lacks are skipped.
    for (int id : m_options.controlFontIds) {
        const ControlEntry* entry = Find(id);
        if (!entry) continue;
        if (auto* label = qobject_cast<FittedLabel*>(entry->widget)) {
            // Going through SetBaseFont makes the label refit at the new font, instead of keeping
            // a size fitted for the old one.
            label->SetBaseFont(controlFont);
        } else if (auto* painted = qobject_cast<PaintedStatic*>(entry->widget)) {
            painted->setFont(designFont);
        } else if (entry->kind == ControlKind::AutoRadioButton ||
                   entry->kind == ControlKind::AutoCheckBox) {
            // Radio buttons and check boxes likewise take the font as their base and refit.
            fittedbutton::SetBaseFont(*static_cast<QAbstractButton*>(entry->widget), controlFont);
        } else {
            entry->widget->setFont(controlFont);
        }
    }
}

void QtDialogWindow::AddControl(const dialog::ControlTemplate& control, QButtonGroup*& radioGroup,
                                bool previousWasRadio) {
    const int id = control.id;
    const QString text = ToQString(control.text);
    // The template rectangle in pixels. It is also kept in the entry so that a tab control can be
    // laid out again as tabs are added.
    const QRect rect(UnitsToPixels(control.x), UnitsToPixels(control.y), UnitsToPixels(control.cx),
                     UnitsToPixels(control.cy));
    QWidget* widget = nullptr;
    QWidget* companion = nullptr;

    switch (control.kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton: {
            auto* button = new QPushButton(text, m_dialog);
            const bool enterNever = std::find(m_options.enterNeverPressesIds.begin(),
                                              m_options.enterNeverPressesIds.end(),
                                              id) != m_options.enterNeverPressesIds.end();
            // A focused button takes Enter, as on Windows, unless Enter must never press it;
            // then Enter goes on to the default button.
            button->setAutoDefault(!enterNever);
            button->setDefault(control.kind == ControlKind::DefPushButton);
            // If the template has several default buttons, the last one is the one
            // KeepFocusForEnter and EnableItem watch.
            if (control.kind == ControlKind::DefPushButton) m_defaultButtonId = id;
            QObject::connect(button, &QPushButton::clicked, m_dialog,
                             [this, id] { Command(id, dialog::BN_CLICKED); });
            widget = button;
            break;
        }
        case ControlKind::Static:
            if (control.style & dialog::StyleOwnerTile) {
                auto* painted = new PaintedStatic(
                    text,
                    [this, id](canvas::ICanvas& canvas) {
                        m_handler.WindowProc(dialog::WM_CTLCOLORSTATIC,
                                             reinterpret_cast<uintptr_t>(&canvas), id);
                    },
                    m_dialog);
                // The same ratio as the font scale, so a tile is drawn 1:1 at the preferred scale.
                painted->SetDrawScale(m_unitScale / dialogscale::PreferredUnitScale);
                widget = painted;
            } else {
                widget = new FittedLabel(text, m_dialog);
            }
            break;
        case ControlKind::GroupBox: {
            auto* group = new QGroupBox(text, m_dialog);
            // Like the statics, a group box takes no mouse input, so clicks land on the dialog.
            group->setAttribute(Qt::WA_TransparentForMouseEvents);
            widget = group;
            break;
        }
        case ControlKind::AutoRadioButton: {
            auto* radio = new QRadioButton(text, m_dialog);
            // A group runs from a radio button with the group style, or from the first of
            // a run of radio buttons, to the next such start.
            if (!radioGroup || !previousWasRadio || (control.style & dialog::StyleGroup)) {
                // Example: radio, radio, check box, radio gives two groups, because the check box
                // breaks the run. A StyleGroup radio starts a new group even inside a run.
                radioGroup = new QButtonGroup(m_dialog);
                radioGroup->setExclusive(true);
            }
            radioGroup->addButton(radio);
            QObject::connect(radio, &QRadioButton::clicked, m_dialog,
                             [this, id] { Command(id, dialog::BN_CLICKED); });
            widget = radio;
            break;
        }
        case ControlKind::AutoCheckBox: {
            auto* check = new QCheckBox(text, m_dialog);
            QObject::connect(check, &QCheckBox::clicked, m_dialog,
                             [this, id] { Command(id, dialog::BN_CLICKED); });
            widget = check;
            break;
        }
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(text, m_dialog);
            // textEdited fires only when the operator types, not on setText, so SetItemText
            // reports the program's changes itself.
            QObject::connect(edit, &QLineEdit::textEdited, m_dialog,
                             [this, id] { Command(id, dialog::EN_CHANGE); });
            widget = edit;
            break;
        }
        case ControlKind::DropDownList: {
            auto* combo = new QComboBox(m_dialog);
            combo->setEditable(false);
            // activated fires for the operator's choice, even when the same item is chosen again.
            QObject::connect(combo, &QComboBox::activated, m_dialog,
                             [this, id] { Command(id, dialog::CBN_SELCHANGE); });
            widget = combo;
            break;
        }
        case ControlKind::TabControl: {
            // The frame of the pages below the tabs; the page controls are the dialog's own.
            auto* frame = new QFrame(m_dialog);
            frame->setFrameShape(QFrame::StyledPanel);
            frame->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto* tabs = new QTabBar(m_dialog);
            tabs->setExpanding(false);
            tabs->setDrawBase(false);
            // currentChanged also fires for program changes, including adding the first tab, so
            // AddTabItem and SetTabSelection block the tab bar's signals.
            QObject::connect(tabs, &QTabBar::currentChanged, m_dialog,
                             [this, id] { Command(id, dialog::TCN_SELCHANGE); });
            // Laid out here because the geometry chain below leaves TabControl out.
            LayoutTabControl(tabs, frame, rect);
            widget = tabs;
            companion = frame;
            break;
        }
        case ControlKind::Icon: {
            auto* icon = new QLabel(m_dialog);
            icon->setPixmap(m_options.windowIcon.pixmap(IconPixels, IconPixels));
            icon->setAttribute(Qt::WA_TransparentForMouseEvents);
            widget = icon;
            break;
        }
    }

    if (control.kind == ControlKind::DropDownList) {
        // The template's height includes the dropped list; the closed box is one line.
        const int height = std::min(rect.height(), widget->sizeHint().height());
        widget->setGeometry(rect.x(), rect.y(), rect.width(), height);
    } else if (control.kind == ControlKind::Icon) {
        // Never smaller than the icon, so the 32-pixel pixmap is not cut.
        widget->setGeometry(rect.x(), rect.y(), std::max(rect.width(), IconPixels),
                            std::max(rect.height(), IconPixels));
    } else if (auto* label = qobject_cast<FittedLabel*>(widget)) {
        label->Place(rect);
    } else if (control.kind == ControlKind::AutoRadioButton ||
               control.kind == ControlKind::AutoCheckBox) {
        QRect room = rect;
        // Only the width widens, to the room on the right converted to pixels. The height stays
        // the template's, and Place centres the button on it.
        if (m_building) room.setWidth(UnitsToPixels(RoomToTheRight(*m_building, control)));
        fittedbutton::Place(*static_cast<QAbstractButton*>(widget), room);
    } else if (control.kind != ControlKind::TabControl) {
        widget->setGeometry(rect);
    }
    const bool hidden = control.style & dialog::StyleHidden;
    const bool disabled = control.style & dialog::StyleDisabled;
    // A tab control's frame follows its tab bar in hidden and disabled state.
    for (QWidget* part : {widget, companion}) {
        if (!part) continue;
        part->setHidden(hidden);
        part->setDisabled(disabled);
    }
    // Controls with id -1 are not recorded, so no item method reaches them. For a duplicate id,
    // emplace keeps the first control.
    if (id != -1) m_controls.emplace(id, ControlEntry{control.kind, widget, companion, rect});
}

const QtDialogWindow::ControlEntry* QtDialogWindow::Find(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

QWidget* QtDialogWindow::Widget() const {
    return m_dialog;
}

QWidget* QtDialogWindow::Control(int id) const {
    const ControlEntry* entry = Find(id);
    return entry ? entry->widget : nullptr;
}

void QtDialogWindow::Command(int id, uint16_t notification) {
    // wParam carries the id and the notification packed together; lParam is 0.
    m_handler.WindowProc(dialog::WM_COMMAND, dialog::MakeCommandParam(id, notification), 0);
    // The framework's cancel handling, unless the handler already ended the dialog.
    if (id == dialog::IDCANCEL && notification == dialog::BN_CLICKED && !m_ended)
        EndDialog(dialog::IDCANCEL);
}

bool QtDialogWindow::IsEnterNeverPressed(const QWidget* widget) const {
    // A linear search over enterNeverPressesIds, matching by widget pointer; a null widget never
    // matches.
    return widget && std::any_of(m_options.enterNeverPressesIds.begin(),
                                 m_options.enterNeverPressesIds.end(), [this, widget](int id) {
                                     const ControlEntry* entry = Find(id);
                                     return entry && entry->widget == widget;
                                 });
}

void QtDialogWindow::KeepFocusForEnter() {
    if (m_options.enterNeverPressesIds.empty()) return;
    // Left alone, a window opening with its default button disabled gives the focus to the
    // next button in the tab order once it is activated: on the main window, Exit.
    QWidget* focus = m_dialog->focusWidget();
    // Focus on an ordinary control stays where it is. It moves only when there is no focus, or
    // when the focus is on the dialog itself or on an Enter-never button.
    if (focus && focus != m_dialog && !IsEnterNeverPressed(focus)) return;
    const ControlEntry* defaultButton = Find(m_defaultButtonId);
    // The default button takes the focus only when it is enabled and not hidden; otherwise the
    // dialog holds it.
    if (defaultButton && defaultButton->widget->isEnabled() && !defaultButton->widget->isHidden())
        defaultButton->widget->setFocus(Qt::OtherFocusReason);
    else
        m_dialog->setFocus(Qt::OtherFocusReason);  // Enter then goes to the default button
}

void QtDialogWindow::CloseOnRequest() {
    if (m_ended) return;
    // Modal children (the settings, a message box, the file dialog) give way first, so the
    // main window's run can end.
    for (int guard = 0; guard < 8; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == m_dialog) break;
        if (auto* child = qobject_cast<QDialog*>(modal))
            child->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal) break;  // it refused
    }
    // Unlike CancelRequested, this cancels even while the cancel button is disabled.
    Command(dialog::IDCANCEL, dialog::BN_CLICKED);
}

void QtDialogWindow::CancelRequested() {
    // A disabled cancel button means the dialog must not close now (Exit is disabled while
    // slots are burning; closing then would cut a device off in the middle of its write).
    if (const ControlEntry* cancel = Find(dialog::IDCANCEL); cancel && !cancel->widget->isEnabled())
        return;
    // Reached with the cancel button enabled, or when the template has no IDCANCEL control.
    Command(dialog::IDCANCEL, dialog::BN_CLICKED);
}

int QtDialogWindow::Run() {
    m_handler.OnAttach(this);
    m_handler.WindowProc(dialog::WM_INITDIALOG, 0, 0);
    // The handler may end the dialog during WM_INITDIALOG; exec is then skipped and m_result
    // already holds its result.
    if (!m_ended) m_dialog->exec();
    // Nothing posted from now on reaches the handler.
    {
        std::lock_guard lock(m_asyncLock);
        m_closed = true;
    }
    // Events posted before the gate shut are removed, so WM_DESTROY is the last message the
    // handler gets from this window.
    QCoreApplication::removePostedEvents(m_dialog, PostedMessageEvent::EventType());
    m_handler.WindowProc(dialog::WM_DESTROY, 0, 0);
    return m_result;
}

void QtDialogWindow::EndDialog(int result) {
    m_result = result;
    m_ended = true;
    // Before the window is visible, as during WM_INITDIALOG, only the result is recorded, and Run
    // then skips exec.
    if (m_dialog->isVisible()) m_dialog->Finish(result);
}

bool QtDialogWindow::SaveScreenshot(const QString& path) const {
    // Renders the widget to a pixmap; returns false when the PNG cannot be written.
    return m_dialog->grab().save(path, "PNG");
}

// --- texts and states ----------------------------------------------------------------------

void QtDialogWindow::SetItemToolTip(int id, std::u16string_view text) {
    // An unknown id is ignored.
    if (const ControlEntry* entry = Find(id)) entry->widget->setToolTip(ToQString(text));
}

std::u16string QtDialogWindow::GetItemToolTip(int id) const {
    const ControlEntry* entry = Find(id);
    if (!entry) return {};
    const QString tip = entry->widget->toolTip();
    // The tooltip's UTF-16 units are copied as they are, and the size counts units, not
    // characters.
    return std::u16string(reinterpret_cast<const char16_t*>(tip.utf16()),
                          static_cast<size_t>(tip.size()));
}

void QtDialogWindow::SetItemText(int id, std::u16string_view text) {
    const ControlEntry* entry = Find(id);
    if (!entry) return;
    const QString value = ToQString(text);
    QWidget* widget = entry->widget;
    switch (entry->kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
            // Push buttons take the text as it is, with no fitting.
            static_cast<QAbstractButton*>(widget)->setText(value);
            break;
        case ControlKind::AutoRadioButton:
        case ControlKind::AutoCheckBox:
            // Radio buttons and check boxes refit their font to the new text.
            fittedbutton::SetText(*static_cast<QAbstractButton*>(widget), value);
            break;
        case ControlKind::Static:
            // Any other Static is a FittedLabel, the only other kind AddControl creates for it,
            // and its text refits.
            if (auto* painted = qobject_cast<PaintedStatic*>(widget))
                painted->SetCaption(value);
            else
                static_cast<FittedLabel*>(widget)->SetFittedText(value);
            break;
        case ControlKind::GroupBox:
            static_cast<QGroupBox*>(widget)->setTitle(value);
            break;
        case ControlKind::Edit: {
            auto* edit = static_cast<QLineEdit*>(widget);
            // The edit's length validator, if it has one, is told of the program's text before it
            // is set.
            if (auto* limit = edit->findChild<EditLimitValidator*>()) limit->ProgramText(value);
            {
                // The widget's own signals stay quiet during setText. EN_CHANGE is sent exactly
                // once below, even when the text did not change.
                const QSignalBlocker quiet(edit);
                edit->setText(value);
            }
            // A program's change is reported like the operator's, every time.
            Command(id, dialog::EN_CHANGE);
            break;
        }
        case ControlKind::DropDownList:
        case ControlKind::TabControl:
        case ControlKind::Icon:
            // These kinds have no text to set and are ignored.
            break;
    }
}

std::u16string QtDialogWindow::GetItemText(int id) const {
    const ControlEntry* entry = Find(id);
    if (!entry) return {};
    QWidget* widget = entry->widget;
    QString value;
    switch (entry->kind) {
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::AutoRadioButton:
        case ControlKind::AutoCheckBox:
            value = static_cast<QAbstractButton*>(widget)->text();
            break;
        case ControlKind::Static:
            // A FittedLabel is a QLabel, so the else branch reads its text as one.
            if (auto* painted = qobject_cast<PaintedStatic*>(widget))
                value = painted->Caption();
            else
                value = static_cast<QLabel*>(widget)->text();
            break;
        case ControlKind::GroupBox:
            value = static_cast<QGroupBox*>(widget)->title();
            break;
        case ControlKind::Edit:
            value = static_cast<QLineEdit*>(widget)->text();
            break;
        case ControlKind::DropDownList:
            value = static_cast<QComboBox*>(widget)->currentText();
            break;
        case ControlKind::TabControl:
        case ControlKind::Icon:
            break;
    }
    // Tab controls and icons give an empty string, as does an unknown id.
    return value.toStdU16String();
}

void QtDialogWindow::EnableItem(int id, bool enable) {
    const ControlEntry* entry = Find(id);
    if (!entry) return;
    entry->widget->setEnabled(enable);
    // A tab control's frame follows its tab bar.
    if (entry->companion) entry->companion->setEnabled(enable);
    // Enabling the default button moves the focus to it when the focus sits nowhere useful, so
    // Enter presses it.
    if (enable && id == m_defaultButtonId) KeepFocusForEnter();
}

bool QtDialogWindow::IsItemEnabled(int id) const {
    const ControlEntry* entry = Find(id);
    return entry && entry->widget->isEnabled();
}

void QtDialogWindow::ShowItem(int id, bool show) {
    const ControlEntry* entry = Find(id);
    if (!entry) return;
    entry->widget->setVisible(show);
    if (entry->companion) entry->companion->setVisible(show);
}

bool QtDialogWindow::IsItemVisible(int id) const {
    // The control's own visibility, whether or not the dialog is on screen yet.
    const ControlEntry* entry = Find(id);
    // Uses isHidden rather than isVisible, because isVisible stays false until the dialog is
    // shown.
    return entry && !entry->widget->isHidden();
}

void QtDialogWindow::CheckItem(int id, bool checked) {
    const ControlEntry* entry = Find(id);
    if (!entry) return;
    auto* button = qobject_cast<QAbstractButton*>(entry->widget);
    // Only checkable buttons respond; other controls are ignored.
    if (!button || !button->isCheckable()) return;
    QButtonGroup* group = button->group();
    // An exclusive group refuses to clear its checked button; the program may.
    if (!checked && group) group->setExclusive(false);
    // Example: in a group of two radios with the first checked, unchecking the first does nothing
    // while the group is exclusive. With exclusivity off for this call, both end up unchecked.
    button->setChecked(checked);
    if (!checked && group) group->setExclusive(true);
}

bool QtDialogWindow::IsItemChecked(int id) const {
    const ControlEntry* entry = Find(id);
    auto* button = entry ? qobject_cast<QAbstractButton*>(entry->widget) : nullptr;
    // False for an unknown id or for a control that is not a button.
    return button && button->isChecked();
}

void QtDialogWindow::SetTitle(std::u16string_view title) {
    m_dialog->setWindowTitle(ToQString(title));
}

std::u16string QtDialogWindow::GetTitle() const {
    return m_dialog->windowTitle().toStdU16String();
}

dialog::Rect QtDialogWindow::GetItemRect(int id) const {
    const ControlEntry* entry = Find(id);
    if (!entry) return {};
    const QRect geometry = entry->widget->geometry();
    // The widget's actual geometry as a right- and bottom-exclusive rectangle: x 10, y 20, 30 by
    // 40 gives {10, 20, 40, 60}. A radio button or check box may report more width than its
    // template gave it.
    return {geometry.left(), geometry.top(), geometry.left() + geometry.width(),
            geometry.top() + geometry.height()};
}

// --- edit, combo box and tab control --------------------------------------------------------

void QtDialogWindow::SetLimitText(int id, int maxChars) {
    const ControlEntry* entry = Find(id);
    if (!entry || entry->kind != ControlKind::Edit) return;
    auto* edit = static_cast<QLineEdit*>(entry->widget);
    // Any previous limit is removed first; maxChars 0 or less leaves the edit unlimited.
    delete edit->findChild<EditLimitValidator*>();
    edit->setValidator(maxChars > 0 ? new EditLimitValidator(edit, maxChars) : nullptr);
}

void QtDialogWindow::AddComboItem(int id, std::u16string_view text) {
    const ControlEntry* entry = Find(id);
    if (!entry || entry->kind != ControlKind::DropDownList) return;
    auto* combo = static_cast<QComboBox*>(entry->widget);
    const QSignalBlocker quiet(combo);
    // Qt selects the first item it is given, so the next line clears that selection again. Signals
    // stay blocked throughout.
    combo->addItem(ToQString(text));
    // A Windows combo box has no selection until one is set.
    if (combo->count() == 1) combo->setCurrentIndex(-1);
}

void QtDialogWindow::SetComboSelection(int id, int index) {
    const ControlEntry* entry = Find(id);
    if (!entry || entry->kind != ControlKind::DropDownList) return;
    auto* combo = static_cast<QComboBox*>(entry->widget);
    const QSignalBlocker quiet(combo);
    // An index out of range clears the selection, with no notification.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

int QtDialogWindow::GetComboSelection(int id) const {
    const ControlEntry* entry = Find(id);
    if (!entry || entry->kind != ControlKind::DropDownList) return -1;
    // Gives -1 when nothing is selected or when the id is not a drop-down list.
    return static_cast<QComboBox*>(entry->widget)->currentIndex();
}

void QtDialogWindow::AddTabItem(int id, std::u16string_view text) {
    const ControlEntry* entry = Find(id);
    if (!entry || entry->kind != ControlKind::TabControl) return;
    auto* tabs = static_cast<QTabBar*>(entry->widget);
    const QSignalBlocker quiet(tabs);
    tabs->addTab(ToQString(text));
    // Laid out again because the tab row's height comes from the tab bar's size hint, which
    // changes once the bar has tabs.
    LayoutTabControl(tabs, entry->companion, entry->area);
}

void QtDialogWindow::SetTabSelection(int id, int index) {
    const ControlEntry* entry = Find(id);
    if (!entry || entry->kind != ControlKind::TabControl) return;
    auto* tabs = static_cast<QTabBar*>(entry->widget);
    // An index out of range leaves the current tab unchanged, whereas a combo box clears its
    // selection.
    if (index < 0 || index >= tabs->count()) return;
    const QSignalBlocker quiet(tabs);
    tabs->setCurrentIndex(index);
}

int QtDialogWindow::GetTabSelection(int id) const {
    const ControlEntry* entry = Find(id);
    if (!entry || entry->kind != ControlKind::TabControl) return -1;
    return static_cast<QTabBar*>(entry->widget)->currentIndex();
}

// --- modal helpers ----------------------------------------------------------------------------

int QtDialogWindow::MessageBox(std::u16string_view text, std::u16string_view caption,
                               uint32_t flags) {
    // The icon bits of flags choose the kind of box; all other bits are ignored.
    const uint32_t kind = flags & 0xF0;
    if (kind == dialog::MB_ICONWARNING) {
        // A warning does not hold the line up: it stays on top until the operator closes it,
        // and the window goes on meanwhile (an automated run never waits for it).
        auto* box = new QMessageBox(QMessageBox::Warning, ToQString(caption), ToQString(text),
                                    QMessageBox::Ok, m_dialog);
        box->setTextFormat(Qt::PlainText);
        // The box deletes itself when closed, so nothing here keeps it. Being non-modal, it leaves
        // the window's input running.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
        // Returns at once, before the operator has closed the box.
        return dialog::IDOK;
    }
    // Errors get the critical icon and every other kind none. With only an Ok button, the result
    // is always IDOK.
    const QMessageBox::Icon icon =
        kind == dialog::MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon;
    QMessageBox box(icon, ToQString(caption), ToQString(text), QMessageBox::Ok, m_dialog);
    box.setTextFormat(Qt::PlainText);
    // Window-modal: exec waits and the dialog takes no input until the box closes.
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    return dialog::IDOK;
}

std::optional<std::u16string> QtDialogWindow::OpenFileDialog(
    const dialog::FileDialogOptions& options) {
    QFileDialog fileDialog(m_dialog);
    fileDialog.setAcceptMode(QFileDialog::AcceptOpen);
    // With mustExist only an existing file can be chosen; otherwise any name may be typed.
    fileDialog.setFileMode(options.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    const QStringList filters = QtNameFilters(options.filter);
    // A filter that yields no pairs leaves Qt's default filter.
    if (!filters.isEmpty()) fileDialog.setNameFilters(filters);
    if (!options.defaultExtension.empty())
        fileDialog.setDefaultSuffix(ToQString(options.defaultExtension));
    // A wildcard initial name ("*.hex") is a filter on Windows; the name filters do that here.
    const QString initialName = ToQString(options.initialName);
    // A name with wildcards is dropped, because the name filters already cover that role.
    if (!initialName.isEmpty() && !initialName.contains(QLatin1Char('*')) &&
        !initialName.contains(QLatin1Char('?')))
        fileDialog.selectFile(initialName);
    if (fileDialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = fileDialog.selectedFiles();
    // Cancelling or choosing nothing gives nullopt; otherwise the first selected file is returned.
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.front().toStdU16String();
}

int QtDialogWindow::RunModalChild(const dialog::DialogTemplate& dialogTemplate,
                                  dialog::IDialogHandler& handler) {
    // The child shares only the window icon. Its scale follows from its own template and this
    // dialog's screen, and it gets no Enter-never buttons or hooks.
    QtDialogOptions childOptions;
    childOptions.windowIcon = m_options.windowIcon;
    // Parented to this dialog and run to its end, so the child window is destroyed when this
    // function returns.
    QtDialogWindow child(dialogTemplate, handler, childOptions, m_dialog);
    return child.Run();
}

// --- any thread -------------------------------------------------------------------------------

void QtDialogWindow::Repaint(int id, const QRect* area) {
    // The lock is held until the call is queued, so the destructor and Run cannot shut the gate
    // between the check and the queueing.
    std::lock_guard lock(m_asyncLock);
    if (m_closed) return;
    const ControlEntry* entry = Find(id);
    if (!entry) return;
    QWidget* widget = entry->widget;
    // Queued to the UI thread; if the widget is gone by then, Qt drops the call.
    if (area) {
        // A painted control's rectangles are in its design pixels (its scale never changes
        // after building, so reading it here is safe).
        const auto* painted = qobject_cast<const PaintedStatic*>(widget);
        // A painted control's design-pixel rectangle becomes widget pixels, rounded outwards;
        // other widgets take it as it is.
        const QRect rect = painted ? painted->ToWidget(*area) : *area;
        QMetaObject::invokeMethod(
            widget, [widget, rect] { widget->update(rect); }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            widget, [widget] { widget->update(); }, Qt::QueuedConnection);
    }
}

void QtDialogWindow::InvalidateItem(int id) {
    Repaint(id, nullptr);
}

void QtDialogWindow::InvalidateItemRect(int id, const dialog::Rect& rect) {
    // Converts exclusive right and bottom edges to width and height.
    const QRect area(rect.left, rect.top, rect.Width(), rect.Height());
    Repaint(id, &area);
}

void QtDialogWindow::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard lock(m_asyncLock);
    if (m_closed) return;
    // postEvent takes ownership of the event and queues it for m_dialog; Run drops any still
    // queued when the dialog ends.
    QCoreApplication::postEvent(m_dialog, new PostedMessageEvent(message, wParam, lParam));
}

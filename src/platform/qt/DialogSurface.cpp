/*
 * Turns the dialog window's own events into the owner's callbacks: Escape and close go to cancel,
 * posted message events are unpacked into their three fields, left double-clicks report widget
 * coordinates, and a one-item context menu stands in for the system menu. Every callback is
 * optional; without one, QDialog's own handling runs or nothing happens.
 */
#include "platform/qt/DialogSurface.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include "platform/qt/PostedMessageEvent.h"

DialogSurface::DialogSurface(Callbacks callbacks, QString systemMenuText, QWidget* parent)
    : QDialog(parent),
      m_callbacks(std::move(callbacks)),
      m_systemMenuText(std::move(systemMenuText)) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

// Not calling QDialog::reject keeps the window open; only Finish ends exec().
void DialogSurface::reject() {
    if (m_callbacks.cancel) m_callbacks.cancel();
}

bool DialogSurface::event(QEvent* event) {
    // A posted message is consumed here whether or not a handler is set, so QDialog never sees it.
    if (event->type() == PostedMessageEvent::EventType()) {
        const auto* posted = static_cast<PostedMessageEvent*>(event);
        if (m_callbacks.posted) m_callbacks.posted(posted->message, posted->wParam, posted->lParam);
        return true;
    }
    const bool activated = event->type() == QEvent::WindowActivate;
    const bool result = QDialog::event(event);
    // The toolkit picks a focus widget after the activation event, so look after that.
    if (activated && m_callbacks.shownOrActivated)
        QTimer::singleShot(0, this, [this] { m_callbacks.shownOrActivated(); });
    return result;
}

void DialogSurface::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_callbacks.shownOrActivated) m_callbacks.shownOrActivated();
}

void DialogSurface::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_callbacks.doubleClick) {
        m_callbacks.doubleClick(event->position().toPoint());
        return;
    }
    QDialog::mouseDoubleClickEvent(event);
}

void DialogSurface::contextMenuEvent(QContextMenuEvent* event) {
    // Linux window managers keep the title-bar menu to themselves, so the system-menu item
    // the dialog adds lives in its background's context menu instead.
    if (m_systemMenuText.isEmpty() || !m_callbacks.systemMenuItem) {
        QDialog::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    QAction* item = menu.addAction(m_systemMenuText);
    // The callback runs only when the one item was chosen; dismissing the menu returns something
    // else and does nothing.
    if (menu.exec(event->globalPos()) == item) m_callbacks.systemMenuItem();
}

// The dialog's own window. It turns what reaches the dialog itself (Escape and the close
// button, double-clicks and right-clicks on its background or on its statics, messages posted
// to it) into calls its owner routes to the handler.
#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>

class DialogSurface : public QDialog {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> cancel;             // Escape or the close button
        std::function<void(QPoint)> doubleClick;  // client coordinates
        std::function<void()> systemMenuItem;     // the context menu's one item
        std::function<void(uint32_t, uintptr_t, intptr_t)> posted;
        // Shown, and again once activated, when the toolkit has given the focus away
        std::function<void()> shownOrActivated;
    };

    DialogSurface(Callbacks callbacks, QString systemMenuText, QWidget* parent);

    // Ends exec() with result; only the owner calls this (EndDialog).
    void Finish(int result) { QDialog::done(result); }

    void reject() override;
    void accept() override {}  // a dialog ends only through its handler (EndDialog)
    void done(int) override {}

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    Callbacks m_callbacks;
    QString m_systemMenuText;
};

#include "platform/qt/QtRunDialog.h"

#include <QTimer>
#include <QWidget>
#include <QtGlobal>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/qt/QtDialogWindow.h"
#include "platform/qt/TerminationSignals.h"

int QtRunDialog(const dialog::DialogTemplate& dialogTemplate, dialog::IDialogHandler& handler,
                const QtDialogOptions& options) {
    QtDialogWindow window(dialogTemplate, handler, options);
    QWidget* widget = window.Widget();

    // Both hooks start from the first turn of the dialog's event loop, when it is on screen.
    if (options.onShown) {
        QTimer::singleShot(0, widget, [&window, &options] { options.onShown(window); });
    }
    if (!options.screenshotPath.isEmpty()) {
        auto* poll = new QTimer(widget);
        poll->setInterval(std::max(options.screenshotPollMs, 1));
        QObject::connect(poll, &QTimer::timeout, widget, [&window, &options, poll] {
            if (options.screenshotWhen && !options.screenshotWhen()) return;
            poll->stop();
            if (!window.SaveScreenshot(options.screenshotPath))
                qWarning("screenshot: cannot write %s", qPrintable(options.screenshotPath));
            if (options.endAfterScreenshot) window.EndDialog(dialog::IDCANCEL);
        });
        QTimer::singleShot(0, poll, qOverload<>(&QTimer::start));
    }
    // Kept until the run has ended, WM_DESTROY included: a second signal while the handler
    // winds down (stopping and joining its workers) must not end the process under it.
    std::unique_ptr<TerminationSignals> signalWatch;
    if (options.closeOnSignals) {
        signalWatch = std::make_unique<TerminationSignals>([&window](int signal) {
            std::fprintf(stderr, "interrupted (%s): closing (running slots are stopped first)\n",
                         strsignal(signal));
            window.CloseOnRequest();
        });
    }
    const int result = window.Run();
    if (options.beforeWindowGoes) options.beforeWindowGoes();
    return result;
}

// The desktop window: the main dialog template built by the Qt layer, with the control font,
// the icon and the About item of the background's context menu, sized to its screen. Enter
// never presses Exit, and a termination signal closes the window as Exit does.
#include <QApplication>
#include <memory>

#include "FrontEnd.h"
#include "app/CVQ18R406_MP_TOOLDlg.h"
#include "platform/qt/QtDialogWindow.h"
#include "platform/qt/QtRunDialog.h"
#include "res/DialogTemplates.h"
#include "res/Strings.h"

namespace {
std::unique_ptr<QApplication> application;
}

void PrepareQtFrontEnd(int& argc, char** argv) {
    if (!application) application = std::make_unique<QApplication>(argc, argv);
}

void FinishQtFrontEnd() {
    application.reset();
}

int RunQtFrontEnd(dialog::IDialogHandler& handler, const FrontEndOptions& frontEnd,
                  std::function<bool()>& screenshotNow) {
    QtDialogOptions options;
    // The controls that get the 16-pixel face at start-up; the rest keep the dialog font.
    options.controlFontIds = {IDC_CONFIG_GROUP, IDC_VERSION_GROUP, IDC_LANGUAGE_GROUP,
                              IDC_BURN_GROUP,   IDC_SETTINGS,      IDC_START_ALL,
                              IDC_EXIT,         IDC_REFRESH,       IDC_PRODUCT_LINE,
                              IDC_VERSION_LINE, IDC_BUILD_LINE,    IDC_SIMPLIFIED,
                              IDC_TRADITIONAL,  IDC_ENGLISH,       IDC_SUCCESS_LABEL,
                              IDC_FAIL_LABEL,   IDC_SUCCESS_COUNT, IDC_FAIL_COUNT};
    for (int i = 0; i < SlotCount; ++i) options.controlFontIds.push_back(IDC_TILE_FIRST + i);
    options.systemMenuText = res::AboutMenuText;
    options.systemMenuCommand = SC_ABOUT;
    // Started before the mice are plugged in, the window opens with Start All disabled; the
    // operator's Enter, meant for Start All, must not close the tool instead.
    options.enterNeverPressesIds = {IDC_EXIT};
    options.closeOnSignals = true;
    const bool showSettings = frontEnd.showSettings;
    const QString screenshotPath = QString::fromStdString(frontEnd.screenshot);
    options.onShown = [showSettings, screenshotPath, &screenshotNow](QtDialogWindow& window) {
        if (showSettings) window.ShowItem(IDC_SETTINGS, true);
        if (!screenshotPath.isEmpty()) {
            QtDialogWindow* shown = &window;
            // Rendering paints every control afresh from its current fields, so the picture
            // shows the last tile texts even with repaints still queued.
            screenshotNow = [shown, screenshotPath] {
                return shown->SaveScreenshot(screenshotPath);
            };
        }
    };
    options.beforeWindowGoes = frontEnd.beforeWindowGoes;
    const int result = QtRunDialog(MainDialogTemplate, handler, options);
    screenshotNow = nullptr;
    return result;
}

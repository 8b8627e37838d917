// The desktop window: the main dialog template built by the Qt layer, with the control font,
// the icon and the About item of the background's context menu, sized to its screen. Enter
// never presses Exit, and a termination signal closes the window as Exit does.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FrontEnd.h"
#include "app/CVQ18R406_MP_TOOLDlg.h"
#include "platform/qt/QtDialogWindow.h"
#include "platform/qt/QtRunDialog.h"
#include "res/DialogTemplates.h"
#include "res/Strings.h"

namespace {
std::unique_ptr<QApplication> application;
}

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string XDisplayProblem(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    switch (error) {
        case 0:
            return {};
        case XCB_CONN_CLOSED_PARSE_ERR:
            return "DISPLAY=" + display + " names no display";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "DISPLAY=" + display + " names a screen the display does not have";
        default:
            return "the X display " + display +
                   " cannot be reached (no server there, or it refuses this user)";
    }
}

std::string WaylandDisplayProblem(const std::string& name) {
    const std::string path =
        name.front() == '/' ? name : Environment("XDG_RUNTIME_DIR") + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return "WAYLAND_DISPLAY=" + name + " is too long";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool reached =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    if (fd >= 0) ::close(fd);
    if (reached) return {};
    return "the Wayland display " + path + " cannot be reached (" + std::strerror(error) + ")";
}

}  // namespace

std::string DisplayProblem() {
    const std::string platform = Environment("QT_QPA_PLATFORM");
    const std::string x = Environment("DISPLAY");
    const std::string wayland = Environment("WAYLAND_DISPLAY");
    // offscreen, minimal, vnc and the like need no display of the session.
    if (!platform.empty() && platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0)
        return {};
    if (platform.rfind("wayland", 0) == 0 || (platform.empty() && x.empty())) {
        return wayland.empty() ? "WAYLAND_DISPLAY is not set" : WaylandDisplayProblem(wayland);
    }
    return x.empty() ? "DISPLAY is not set" : XDisplayProblem(x);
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

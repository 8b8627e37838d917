// Writes the application icon into an icon-theme folder (<folder>/<N>x<N>/apps/mptool.png for
// each size given), drawn by the same code as the window's own icon so the menu shows the
// same mouse.
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/AppIcon.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: render-app-icon FOLDER SIZE...\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 16 || size > 512) {
            std::fprintf(stderr, "render-app-icon: size '%s' is not from 16 to 512\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(root).arg(size);
        const QString file = folder + QStringLiteral("/mptool.png");
        if (!QDir().mkpath(folder) || !appicon::DrawAppIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "render-app-icon: cannot write %s\n", file.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}

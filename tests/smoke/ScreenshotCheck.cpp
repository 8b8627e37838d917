// Reads a picture of the main window and checks the body colour of every tile.
// usage: screenshot_check FILE.png COLOUR
//        screenshot_check --window X-WINDOW-ID COLOUR   (grabs the window from $DISPLAY)
// COLOUR: green, yellow, white or red. Exit status 0 when all sixteen tiles show it.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Tile columns and rows and the main window's width, in dialog units; the pictogram's
// points in the pixels it was designed at, 1.5 pixels per unit.
constexpr int Columns[] = {22, 117, 211, 306};
constexpr int Rows[] = {71, 157, 243, 329};
constexpr int WindowUnitsWide = 537;
constexpr double DesignScale = 1.5;

int Check(const QImage& image, const char* name, const QColor& expected) {
    // The window is built at whatever scale fits its screen; its width tells which.
    const double scale = static_cast<double>(image.width()) / WindowUnitsWide;
    const double drawScale = scale / DesignScale;
    int wrong = 0;
    for (int slot = 0; slot < 16; ++slot) {
        const double left = Columns[slot % 4] * scale;
        const double top = Rows[slot / 4] * scale;
        // Inside the body, clear of the outline and the two text lines; and in the curved
        // bottom below the detail line.
        for (const QPointF design : {QPointF(40, 30), QPointF(65, 100)}) {
            const QPoint inside(static_cast<int>(left + design.x() * drawScale),
                                static_cast<int>(top + design.y() * drawScale));
            const QColor seen = image.pixelColor(inside);
            // A little slack: the X server may hand back colours rounded to its visual.
            const bool close = std::abs(seen.red() - expected.red()) <= 8 &&
                               std::abs(seen.green() - expected.green()) <= 8 &&
                               std::abs(seen.blue() - expected.blue()) <= 8;
            if (!close) {
                std::fprintf(stderr, "slot %d at (%d, %d): %s, expected %s\n", slot + 1, inside.x(),
                             inside.y(), qPrintable(seen.name()), qPrintable(expected.name()));
                ++wrong;
            }
        }
    }
    std::printf("%s: %d of 32 points wrong\n", name, wrong);
    return wrong == 0 ? 0 : 1;
}

QColor ColourNamed(const char* name) {
    if (std::strcmp(name, "yellow") == 0) return QColor(255, 255, 0);
    if (std::strcmp(name, "white") == 0) return QColor(255, 255, 255);
    if (std::strcmp(name, "red") == 0) return QColor(255, 0, 0);
    return QColor(0, 255, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--window") == 0) {
        QGuiApplication app(argc, argv);
        QScreen* screen = QGuiApplication::primaryScreen();
        const WId window = static_cast<WId>(std::strtoull(argv[2], nullptr, 0));
        const QImage image = screen ? screen->grabWindow(window).toImage() : QImage();
        if (image.isNull()) {
            std::fprintf(stderr, "cannot grab window %s\n", argv[2]);
            return 2;
        }
        return Check(image, argv[2], ColourNamed(argv[3]));
    }
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: screenshot_check FILE.png|--window ID green|yellow|white|red\n");
        return 2;
    }
    QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    return Check(image, argv[1], ColourNamed(argv[2]));
}

// Reads a screenshot of the main window and checks the body colour of every tile.
// usage: screenshot_check FILE.png green|yellow|white|red
#include <QColor>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Tile columns and rows in dialog units, and the window's 1.5 pixels per unit.
constexpr int Columns[] = {22, 117, 211, 306};
constexpr int Rows[] = {71, 157, 243, 329};
constexpr double Scale = 1.5;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: screenshot_check FILE.png green|yellow|white|red\n");
        return 2;
    }
    QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    QColor expected(0, 255, 0);
    if (std::strcmp(argv[2], "yellow") == 0) expected = QColor(255, 255, 0);
    if (std::strcmp(argv[2], "white") == 0) expected = QColor(255, 255, 255);
    if (std::strcmp(argv[2], "red") == 0) expected = QColor(255, 0, 0);

    int wrong = 0;
    for (int slot = 0; slot < 16; ++slot) {
        const int left = static_cast<int>(Columns[slot % 4] * Scale);
        const int top = static_cast<int>(Rows[slot / 4] * Scale);
        // Inside the body, clear of the outline and the two text lines; and in the curved
        // bottom below the detail line.
        for (const QPoint inside : {QPoint(left + 40, top + 30), QPoint(left + 65, top + 100)}) {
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
    std::printf("%s: %d of 32 points wrong\n", argv[1], wrong);
    return wrong == 0 ? 0 : 1;
}

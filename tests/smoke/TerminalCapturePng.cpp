// Renders a captured terminal screen (tmux capture-pane -e -p) as a PNG image, cell by cell
// in a monospaced font with the usual terminal palette: terminal_capture_png CAPTURE OUT.png
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "TerminalCapture.h"

namespace {

const QColor DefaultForeground(0xd8, 0xd8, 0xd8);
const QColor DefaultBackground(0x1c, 0x1c, 0x1c);

// Maps a cell's colour number to RGB: 0..15 come from the table, 16..231 from the 6x6x6 cube and
// 232..255 from the grey ramp. -1 (default) and 256 (true colour) get the fallback.
QColor Indexed(int index, const QColor& fallback) {
    static const QColor palette[16] = {
        {0x00, 0x00, 0x00}, {0xcd, 0x00, 0x00}, {0x00, 0xcd, 0x00}, {0xcd, 0xcd, 0x00},
        {0x00, 0x00, 0xee}, {0xcd, 0x00, 0xcd}, {0x00, 0xcd, 0xcd}, {0xe5, 0xe5, 0xe5},
        {0x7f, 0x7f, 0x7f}, {0xff, 0x00, 0x00}, {0x00, 0xff, 0x00}, {0xff, 0xff, 0x00},
        {0x5c, 0x5c, 0xff}, {0xff, 0x00, 0xff}, {0x00, 0xff, 0xff}, {0xff, 0xff, 0xff}};
    if (index >= 0 && index < 16) return palette[index];
    if (index >= 232 && index < 256) {
        // Grey ramp: 244 gives 8 + 12 * 10 = 128 on each channel.
        const int level = 8 + (index - 232) * 10;
        return QColor(level, level, level);
    }
    if (index >= 16 && index < 232) {
        // Cube: 208 gives i = 192, and the digits 192 / 36 = 5, 192 / 6 % 6 = 2, 192 % 6 = 0 map
        // through level to (255, 135, 0).
        const int i = index - 16;
        auto level = [](int v) { return v == 0 ? 0 : 55 + v * 40; };
        return QColor(level(i / 36), level(i / 6 % 6), level(i % 6));
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: terminal_capture_png CAPTURE OUT.png\n");
        return 2;
    }
    // Qt renders offscreen unless the caller has chosen a platform, so no display is needed. This
    // has to be set before QGuiApplication is constructed.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "terminal_capture_png: cannot read %s\n", argv[1]);
        return 2;
    }
    // Trailing empty lines are dropped, so the image ends at the last row that has cells.
    TerminalScreen screen = ParseCapture(in);
    while (!screen.empty() && screen.back().empty()) screen.pop_back();

    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(16);
    font.setStyleHint(QFont::Monospace);
    QFont bold = font;
    bold.setBold(true);
    const QFontMetrics metrics(font);
    // Every cell is as wide as 'M' in the regular font, and bold glyphs are drawn into the same
    // cell box.
    const int cellWidth = metrics.horizontalAdvance(QLatin1Char('M'));
    const int cellHeight = metrics.height();
    size_t columns = 0;
    // The widest line sets the image width; shorter lines leave DefaultBackground to their right.
    for (const auto& line : screen) columns = std::max(columns, line.size());
    const int margin = 8;

    QImage image(static_cast<int>(columns) * cellWidth + 2 * margin,
                 static_cast<int>(screen.size()) * cellHeight + 2 * margin, QImage::Format_RGB32);
    image.fill(DefaultBackground);
    QPainter painter(&image);
    for (size_t y = 0; y < screen.size(); ++y) {
        for (size_t x = 0; x < screen[y].size(); ++x) {
            const TerminalCell& cell = screen[y][x];
            QColor foreground = Indexed(cell.foreground, DefaultForeground);
            QColor background = Indexed(cell.background, DefaultBackground);
            // Defaults are resolved before the swap, so a reversed default cell is filled with
            // DefaultForeground.
            if (cell.reverse) std::swap(foreground, background);
            // Dim moves the pen halfway toward the background: the default colours give (0xd8 +
            // 0x1c) / 2 = 122 on each channel.
            if (cell.dim) {
                foreground = QColor((foreground.red() + background.red()) / 2,
                                    (foreground.green() + background.green()) / 2,
                                    (foreground.blue() + background.blue()) / 2);
            }
            const QRect rect(margin + static_cast<int>(x) * cellWidth,
                             margin + static_cast<int>(y) * cellHeight, cellWidth, cellHeight);
            painter.fillRect(rect, background);
            // A tail's column was already painted by its head, and a space needs only its
            // background.
            if (cell.wideTail || cell.ch == L' ') continue;
            // A cell counts as wide when the next cell is its tail, so the head is centred across
            // both columns.
            const bool wide = x + 1 < screen[y].size() && screen[y][x + 1].wideTail;
            painter.setFont(cell.bold ? bold : font);
            painter.setPen(foreground);
            // The second column is filled with the head's background before the glyph spanning
            // both is drawn.
            if (wide) painter.fillRect(rect.adjusted(0, 0, cellWidth, 0), background);
            // Each cell holds one code point, handed to QString as a single UCS-4 unit.
            const uint code = static_cast<uint>(cell.ch);
            painter.drawText(wide ? rect.adjusted(0, 0, cellWidth, 0) : rect, Qt::AlignCenter,
                             QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1));
        }
    }
    painter.end();
    // Exit status is 2 for bad arguments or an unreadable capture, 1 when the PNG cannot be
    // written, and 0 otherwise.
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "terminal_capture_png: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

// The tile's pictogram as QtCanvas draws it: colours per state, the texts' placement and
// clipping, and a repaint of the status line alone.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <optional>

#include "app/CMouseStatic.h"
#include "platform/qt/QtCanvas.h"
#include "platform/qt/QtFonts.h"

namespace {

constexpr QRgb White = 0xFFFFFFFF;
constexpr QRgb Yellow = 0xFFFFFF00;
constexpr QRgb Green = 0xFF00FF00;
constexpr QRgb Red = 0xFFFF0000;

// Paints the tile onto image (a fresh white 132 x 125 one unless given), clipped like a
// partial invalidation when clip is set.
QImage Paint(const CMouseStatic& tile, std::optional<QRect> clip = std::nullopt,
             QImage image = QImage()) {
    if (image.isNull()) {
        image = QImage(132, 125, QImage::Format_RGB32);
        image.fill(White);
    }
    QPainter painter(&image);
    painter.setFont(qtfonts::ControlFont());
    if (clip) painter.setClipRect(*clip);
    QtCanvas canvas(painter);
    tile.CtlColor(canvas);
    return image;
}

bool IsDark(QRgb pixel) {
    return qRed(pixel) < 100 && qGreen(pixel) < 100 && qBlue(pixel) < 100;
}

// Columns [left, right) of the dark pixels inside rows [top, bottom), or an empty range.
std::pair<int, int> DarkColumns(const QImage& image, const QRect& area) {
    int first = -1, last = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (IsDark(image.pixel(x, y))) {
                if (first < 0) first = x;
                last = x;
            }
    return {first, last + 1};
}

bool AllOf(const QImage& image, const QRect& area, QRgb colour) {
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (image.pixel(x, y) != colour) return false;
    return true;
}

// Inside the status and detail rectangles, away from the outline strokes.
const QRect StatusInterior(20, 58, 91, 17);
const QRect DetailInterior(24, 78, 83, 15);

}  // namespace

TEST(QtCanvasTile, EachStateFillsBodyAndCurvedBottomInItsColour) {
    struct Case {
        int32_t state;
        QRgb colour;
    };
    const Case cases[] = {{TILE_WHITE, White},
                          {TILE_YELLOW, Yellow},
                          {TILE_GREEN, Green},
                          {TILE_RED, Red},
                          {7, Red},
                          {-1, Red}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        CMouseStatic tile;
        tile.SetState(c.state);
        QImage image(132, 125, QImage::Format_RGB32);
        image.fill(0xFF808080);  // grey, so a white tile shows where it paints
        image = Paint(tile, std::nullopt, image);

        EXPECT_EQ(image.pixel(40, 25), c.colour) << "left button";
        EXPECT_EQ(image.pixel(90, 25), c.colour) << "right button";
        EXPECT_EQ(image.pixel(65, 75), c.colour) << "body";
        EXPECT_EQ(image.pixel(65, 105), c.colour) << "curved bottom, below the body's edge";
        EXPECT_EQ(image.pixel(100, 95), c.colour) << "curved bottom, right";
        EXPECT_EQ(image.pixel(65, 121), 0xFF808080u) << "below the curve";
        EXPECT_EQ(image.pixel(5, 60), 0xFF808080u) << "left of the body";
        EXPECT_TRUE(IsDark(image.pixel(65, 116))) << "outline of the curve";
        EXPECT_TRUE(IsDark(image.pixel(15, 60))) << "left side";
        EXPECT_TRUE(IsDark(image.pixel(65, 4))) << "cable";
    }
}

TEST(QtCanvasTile, EmptyTextsLeaveTheFillShowing) {
    CMouseStatic tile;
    tile.SetState(TILE_GREEN);
    const QImage image = Paint(tile);
    EXPECT_TRUE(AllOf(image, StatusInterior, Green));
    EXPECT_TRUE(AllOf(image, DetailInterior, Green));
}

TEST(QtCanvasTile, TextIsCentredAndClippedToItsRectangle) {
    CMouseStatic tile;
    tile.SetState(TILE_YELLOW);
    tile.SetLine1(u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");  // far wider than 100 pixels
    tile.SetLine2(u"I");
    const QImage image = Paint(tile);

    // The wide line reaches both ends of its rectangle and nothing beyond.
    const auto [wideLeft, wideRight] = DarkColumns(image, QRect(17, 58, 96, 17));
    EXPECT_LE(wideLeft, 19);
    EXPECT_GE(wideRight, 111);
    EXPECT_EQ(DarkColumns(image, QRect(0, 58, 14, 17)).first, -1);
    EXPECT_EQ(DarkColumns(image, QRect(118, 58, 14, 17)).first, -1);

    // The narrow line sits on the rectangle's middle (x = 65).
    const auto [narrowLeft, narrowRight] = DarkColumns(image, DetailInterior);
    ASSERT_GE(narrowLeft, 0);
    EXPECT_NEAR((narrowLeft + narrowRight) / 2.0, 65.0, 2.0);
    // Only the glyphs' box takes the background colour: here it is the fill colour anyway.
    EXPECT_EQ(image.pixel(30, 85), Yellow);
}

// The longest texts a tile shows, in each language, fit whole between the tile's sides: a
// smaller font rather than a cut "ead data--100.0".
TEST(QtCanvasTile, LongStatusTextsFitBetweenTheTilesSides) {
    CMouseStatic bare;
    bare.SetState(TILE_WHITE);
    const QImage outline = Paint(bare);
    for (const char16_t* text :
         {u"Read data--100.00%", u"Send data--100.00%", u"record unavailable",
          u"Open device fail", u"发送数据--100.00%", u"發送數據--100.00%", u"回读数据失败",
          u"SN:ffffffffH", u"TimesLeft:8"}) {
        SCOPED_TRACE(QString::fromUtf16(text).toStdString());
        CMouseStatic tile;
        tile.SetState(TILE_WHITE);
        tile.SetLine1(text);
        tile.SetLine2(text);
        const QImage image = Paint(tile);
        // The text's own pixels: what differs from the tile without texts.
        for (const QRect& line : {QRect(15, 57, 100, 18), QRect(15, 77, 100, 18)}) {
            int left = -1, right = -1;
            for (int x = line.left(); x <= line.right(); ++x)
                for (int y = line.top(); y <= line.bottom(); ++y)
                    if (image.pixel(x, y) != outline.pixel(x, y)) {
                        if (left < 0) left = x;
                        right = x + 1;
                    }
            ASSERT_GE(left, 0) << "nothing drawn";
            // Clear of the left outline (x = 15) and the right one (x = 114 to 116).
            EXPECT_GT(left, 16) << "cut at the left";
            EXPECT_LT(right, 114) << "cut at the right";
            EXPECT_NEAR((left + right) / 2.0, 65.0, 3.0);
        }
    }
}

TEST(QtCanvasTile, StatusLineRepaintLeavesTheDetailLineAlone) {
    CMouseStatic tile;
    tile.SetState(TILE_YELLOW);
    tile.SetLine1(u"Erasing...");
    tile.SetLine2(u"TimesLeft:8");
    const QImage before = Paint(tile);

    tile.SetLine1(u"Send data--42.00%");
    tile.SetLine2(u"SN:1aH");  // written but not invalidated: must not appear yet
    const dialog::Rect status = CMouseStatic::StatusLineRect;
    const QRect clip(status.left, status.top, status.Width(), status.Height());
    const QImage after = Paint(tile, clip, before);

    bool statusChanged = false;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x) {
            const bool inside = clip.contains(x, y);
            if (!inside) {
                ASSERT_EQ(after.pixel(x, y), before.pixel(x, y)) << x << "," << y;
            }
            statusChanged |= inside && after.pixel(x, y) != before.pixel(x, y);
        }
    EXPECT_TRUE(statusChanged);
    // Inside, the new status line looks exactly as a whole repaint draws it.
    EXPECT_EQ(after.copy(clip), Paint(tile).copy(clip));
}

TEST(QtCanvasText, OpaqueBackgroundFillsOnlyTheTextsExtent) {
    QImage image(200, 40, QImage::Format_RGB32);
    image.fill(White);
    {
        QPainter painter(&image);
        painter.setFont(qtfonts::ControlFont());
        QtCanvas canvas(painter);
        canvas.SetBackgroundColor({0, 0, 255});
        canvas.DrawTextCentered(u"II", {0, 0, 200, 40});
    }
    // Blue around the glyphs only; the rest of the rectangle keeps its colour.
    const auto [left, right] = DarkColumns(image, QRect(0, 0, 200, 40));
    ASSERT_GE(left, 0);
    int blue = 0, blueOutside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) {
            if (image.pixel(x, y) != 0xFF0000FF) continue;
            ++blue;
            blueOutside += x < left - 3 || x >= right + 3;
        }
    EXPECT_GT(blue, 0);
    EXPECT_EQ(blueOutside, 0);
    EXPECT_EQ(image.pixel((left + right) / 2, 1), White);
}

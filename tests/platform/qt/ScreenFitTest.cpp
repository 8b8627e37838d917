// The desktop window on the screen it is given: whatever the screen's size and scale factor,
// every control is on it, the tiles are drawn at the window's scale, and a double-click at
// the middle of a tile is a double-click on that tile. The suite runs these on the test
// platform's screen; the smoke folder runs them again on other screens (and on Xvfb).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <optional>
#include <vector>

#include "ProcessEvents.h"
#include "TileHandler.h"
#include "platform/qt/DialogScale.h"
#include "platform/qt/FittedLabel.h"
#include "platform/qt/QtDialogWindow.h"
#include "res/DialogTemplates.h"

using namespace dialog;

namespace {

QRect GlobalRect(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The main window as the desktop front end builds it: tiles in the control font.
QtDialogOptions FrontEndLike() {
    QtDialogOptions options;
    for (int i = 0; i < 16; ++i) options.controlFontIds.push_back(1000 + i);
    for (int id : {1, 2, 1044, 1016, 1021, 1022, 1023, 1024, 1028, 1029, 1030, 1025, 1026, 1027,
                   1031, 1032, 1033, 1034})
        options.controlFontIds.push_back(id);
    return options;
}

}  // namespace

TEST(DialogScale, LargestScaleAtWhichTheWindowAndItsFrameFit) {
    const QMargins frame(4, 38, 4, 4);
    const QSize mainUnits(537, 433);
    struct Case {
        const char* name;
        QRect available;
        double atLeast;  // not needlessly small
    };
    const Case cases[] = {
        {"800 x 600", QRect(0, 0, 800, 600), 1.28},
        {"800 x 600 less a 30-pixel panel", QRect(0, 30, 800, 570), 1.21},
        {"1280 x 1024 at scale 1.25", QRect(0, 0, 1024, 819), 1.5},
        {"1280 x 1024 at scale 2", QRect(0, 0, 640, 512), 1.07},
        {"full HD", QRect(0, 0, 1920, 1080), 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double scale = dialogscale::FitUnitScale(mainUnits, c.available, frame);
        EXPECT_LE(scale, dialogscale::PreferredUnitScale);
        EXPECT_GE(scale, c.atLeast);
        EXPECT_LE(dialogscale::UnitsToPixels(mainUnits.width(), scale) + 8, c.available.width());
        EXPECT_LE(dialogscale::UnitsToPixels(mainUnits.height(), scale) + 42, c.available.height());
    }
    // Too small to be legible at all: the smallest scale, not an unreadable window.
    EXPECT_EQ(dialogscale::FitUnitScale(mainUnits, QRect(0, 0, 200, 150), frame),
              dialogscale::SmallestUnitScale);
}

TEST(ScreenFit, EveryControlOfEveryDialogLiesOnTheScreen) {
    for (const DialogTemplate* t :
         {&MainDialogTemplate, &SettingDialogTemplate, &AboutDialogTemplate}) {
        SCOPED_TRACE(t->id);
        TileHandler handler;
        QtDialogWindow window(*t, handler, FrontEndLike());
        handler.OnAttach(&window);
        QWidget* dialog = window.Widget();
        dialog->show();
        ProcessEventsUntil([dialog] { return dialog->windowHandle()->isExposed(); });
        const QRect available = dialog->screen()->availableGeometry();
        SCOPED_TRACE(qPrintable(QStringLiteral("screen %1 x %2, scale %3")
                                    .arg(available.width())
                                    .arg(available.height())
                                    .arg(window.UnitScale())));
        EXPECT_TRUE(available.contains(dialog->frameGeometry()));
        for (QWidget* control : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (control->isHidden()) continue;
            EXPECT_TRUE(available.contains(GlobalRect(control)))
                << control->metaObject()->className() << " at " << GlobalRect(control).x() << ","
                << GlobalRect(control).y();
            EXPECT_TRUE(dialog->rect().contains(control->geometry()));
        }
        dialog->hide();
    }
}

TEST(ScreenFit, EachTileIsDrawnAtTheWindowsScaleAndItsCentreHitsIt) {
    TileHandler handler;
    QtDialogWindow window(MainDialogTemplate, handler, FrontEndLike());
    handler.OnAttach(&window);
    for (CMouseStatic& tile : handler.tiles) tile.SetState(TILE_GREEN);
    QWidget* dialog = window.Widget();
    dialog->show();
    ProcessEventsUntil([dialog] { return dialog->windowHandle()->isExposed(); });
    const double drawScale = window.UnitScale() / dialogscale::PreferredUnitScale;

    for (int slot = 0; slot < 16; ++slot) {
        SCOPED_TRACE(slot + 1);
        QWidget* tile = window.Control(1000 + slot);
        ASSERT_NE(tile, nullptr);
        // The middle of the tile as the operator sees it on the screen.
        const QPoint centre = GlobalRect(tile).center();
        const QPoint local = dialog->windowHandle()->mapFromGlobal(centre);
        QMouseEvent event(QEvent::MouseButtonDblClick, local, centre, Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog->windowHandle(), &event);
        ASSERT_EQ(handler.messages.back().message, WM_LBUTTONDBLCLK);
        const intptr_t point = handler.messages.back().lParam;
        // The dialog's hit test runs on the rectangles it recorded at start-up.
        std::vector<int> hits;
        for (int i = 0; i < 16; ++i) {
            const Rect r = window.GetItemRect(1000 + i);
            const int x = PointParamX(point);
            const int y = PointParamY(point);
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) hits.push_back(i);
        }
        EXPECT_EQ(hits, std::vector<int>{slot});

        // The pictogram fills its tile at this scale: the body and the curved bottom are
        // green, the strip right of the body is not.
        const QImage image = tile->grab().toImage();
        // In the picture's own pixels: a scale factor of 2 makes it twice the window's size.
        const double toImage = drawScale * image.devicePixelRatio();
        auto design = [toImage](int x, int y) {
            return QPoint(static_cast<int>(x * toImage), static_cast<int>(y * toImage));
        };
        EXPECT_EQ(image.pixel(design(40, 30)), 0xFF00FF00u);
        EXPECT_EQ(image.pixel(design(65, 100)), 0xFF00FF00u);
        EXPECT_NE(image.pixel(design(122, 60)), 0xFF00FF00u);
    }
}

// A radio button or check box shows its whole text and its whole indicator at the window's
// scale on this screen and at the one 1280 x 1024 at scale factor 2 gets, in each language
// ("Traditional Chines" and clipped circles there once).
TEST(ScreenFit, RadioAndCheckBoxTextsAndIndicatorsAreWhole) {
    const std::u16string_view texts[][3] = {
        {u"Simplify Chinese", u"简体中文", u"簡體中文"},
        {u"Traditional Chinese", u"繁体中文", u"繁體中文"},
        {u"English", u"英语", u"英語"},
    };
    for (const std::optional<double> scale : {std::optional<double>(), std::optional(1.07)}) {
        for (int language = 0; language < 3; ++language) {
            SCOPED_TRACE(testing::Message() << "language " << language << " at "
                                            << (scale ? *scale : -1.0));
            TileHandler handler;
            QtDialogOptions options = FrontEndLike();
            if (scale) options.unitScale = *scale;
            QtDialogWindow window(MainDialogTemplate, handler, options);
            for (int i = 0; i < 3; ++i) window.SetItemText(1025 + i, texts[i][language]);
            QtDialogWindow settings(SettingDialogTemplate, handler, options);
            std::vector<QAbstractButton*> buttons;
            for (int id : {1025, 1026, 1027})
                buttons.push_back(qobject_cast<QAbstractButton*>(window.Control(id)));
            buttons.push_back(qobject_cast<QAbstractButton*>(settings.Control(1043)));
            for (QAbstractButton* button : buttons) {
                ASSERT_NE(button, nullptr);
                const QSize needed = button->sizeHint();
                EXPECT_LE(needed.width(), button->width()) << button->text().toStdString();
                EXPECT_LE(needed.height(), button->height()) << button->text().toStdString();
            }
        }
    }
}

TEST(FittedLabel, OneLineStaticsShowTheirWholeTextAtEveryScale) {
    for (double scale : {1.5, 1.1}) {
        for (const DialogTemplate* t :
             {&MainDialogTemplate, &SettingDialogTemplate, &AboutDialogTemplate}) {
            SCOPED_TRACE(testing::Message() << "template " << t->id << " at " << scale);
            TileHandler handler;
            QtDialogOptions options = FrontEndLike();
            options.unitScale = scale;
            QtDialogWindow window(*t, handler, options);
            for (const ControlTemplate& c : t->controls) {
                auto* label = qobject_cast<FittedLabel*>(window.Control(c.id));
                if (!label) continue;
                EXPECT_FALSE(label->wordWrap()) << c.id;
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                    << c.id << " " << label->text().toStdString();
            }
        }
    }
}

TEST(FittedLabel, SerialNumberLabelKeepsItsWordsAndANewTextIsFittedAgain) {
    TileHandler handler;
    QtDialogOptions options;
    options.unitScale = 1.5;
    QtDialogWindow window(SettingDialogTemplate, handler, options);
    auto* label = qobject_cast<FittedLabel*>(window.Control(1042));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Serial number"));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    EXPECT_LT(label->height(), 2 * label->fontMetrics().height()) << "one line";

    // A short text gets the whole font back; a longer one is made to fit again.
    window.SetItemText(1042, u"SN");
    EXPECT_EQ(label->font().pixelSize(), label->BaseFont().pixelSize());
    window.SetItemText(1042, u"Serial number 1-16");
    EXPECT_LT(label->font().pixelSize(), label->BaseFont().pixelSize());
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
}

// The open-file filter conversion and the font choice.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "platform/qt/FileDialogFilter.h"
#include "platform/qt/QtFonts.h"
#include "res/DialogTemplates.h"

TEST(FileDialogFilter, WindowsPairsBecomeQtNameFilters) {
    struct Case {
        std::u16string windows;
        QStringList qt;
    };
    const Case cases[] = {
        {u"HEX Files (*.hex)|*.hex||", {"HEX Files (*.hex)"}},
        {u"Logs|*.txt;*.log|All Files (*.*)|*.*||", {"Logs (*.txt *.log)", "All Files (*.*)"}},
        {u"|*.bin||", {"*.bin (*.bin)"}},
        {u"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(QtNameFilters(c.windows), c.qt);
}

TEST(QtFonts, OneFaceRendersLatinAndBothChineseScripts) {
    const QFont font = qtfonts::ControlFont();
    const QFontMetrics metrics(font);
    for (char32_t character : {U'A', U'设', U'設', U'燒', U'：'})
        EXPECT_TRUE(metrics.inFontUcs4(character)) << static_cast<uint32_t>(character);
    // A Windows font of height 16 is 16 pixels from ascent to descent, not an em of 16.
    EXPECT_LE(metrics.height(), qtfonts::ControlFontCellHeight);
    EXPECT_GE(metrics.height(), qtfonts::ControlFontCellHeight - 2);
    EXPECT_EQ(qtfonts::DialogFont(MainDialogTemplate).pixelSize(), 12);  // 9 pt at 96 dpi
}

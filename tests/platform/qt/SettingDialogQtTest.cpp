// The settings dialog on real widgets: its input checks appear as message boxes modal on the
// dialog, also while it opens, and typing reaches the checks keystroke by keystroke.
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "burn/SerialNumbers.h"
#include "burn/SlotState.h"
#include "firmware/CSettingDialog.h"
#include "firmware/ConfigFile.h"
#include "platform/qt/QtDialogWindow.h"
#include "platform/qt/QtRunDialog.h"
#include "res/DialogTemplates.h"
#include "res/Strings.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The exact texts the settings dialog's checks are expected to show; each box's text is compared
// against them character for character.
constexpr char16_t InvalidText[] = u"輸入的字符非法，請輸入0～F之間的數字！";
constexpr char16_t ReservedText[] = u"輸入數字為非法保留數字，請重新輸入！";

// One message box as BoxAnswerer found it: its title, its text, its parent widget, and whether it
// was modal on that parent's window rather than application-modal.
struct SeenBox {
    QString caption;
    QString text;
    QWidget* owner;
    bool windowModal;
};

// Answers every message box with OK as soon as it is up, remembering what it showed.
class BoxAnswerer {
public:
    // A 5 ms timer polls for the active modal widget instead of waiting on a signal, so it also
    // finds boxes opened inside nested event loops while the dialog runs. A box that is not yet
    // visible is skipped until a later tick.
    BoxAnswerer() {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            seen.push_back({box->windowTitle(), box->text(), box->parentWidget(),
                            box->windowModality() == Qt::WindowModal});
            box->button(QMessageBox::Ok)->click();
        });
        m_poll.start(5);
    }
    std::vector<SeenBox> seen;

private:
    QTimer m_poll;
};

// Sends one key press per character, with Qt::Key_unknown and the character as its text, so the
// edit gets the characters one event at a time as typed input. No key releases are sent.
void TypeInto(QLineEdit* edit, const QString& characters) {
    for (const QChar c : characters) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
}

// The slots' numbers, handed over as the main dialog hands them.
void HandSlotSerials(CSettingDialog& dialog) {
    // Holds burnLock while copying slotSerial, the same lock SetUp holds around InitSlotSerials.
    std::lock_guard lock(burnLock);
    std::copy(std::begin(slotSerial), std::end(slotSerial), std::begin(dialog.m_slotSerials));
}

// Each test stores its config file in a fresh temporary directory and starts the slot serials from
// 0x100. TearDown clears the override so later code uses the normal path again.
class SettingDialogQtTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetConfigFilePathOverride(m_dir / "config.ini");
        std::lock_guard lock(burnLock);
        InitSlotSerials(0x100);
    }
    void TearDown() override { SetConfigFilePathOverride({}); }

    // m_temp is declared before m_dir, so it is built first and m_dir's initializer can read its
    // path.
    TempDir m_temp;
    fs::path m_dir = m_temp.Path();
};

TEST_F(SettingDialogQtTest, TypingIntoWin1ShowsTheChecksOnTheDialog) {
    struct Case {
        QString typed;
        std::vector<std::u16string> messages;
        QString remains;
    };
    // For "12G", the G brings up the invalid-character box and the text stays as typed. For
    // "1234", the reserved-number box comes up and the edit is left empty.
    const Case cases[] = {
        {"12G", {InvalidText}, "12G"},
        {"1234", {ReservedText}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        BoxAnswerer answerer;
        CSettingDialog dialog;
        HandSlotSerials(dialog);
        QWidget* dialogWidget = nullptr;
        QString remains;
        QtDialogOptions options;
        // Once the dialog is shown, this switches to the second tab so the Win1 edit is visible,
        // types into it, keeps what is left and presses Cancel, so QtRunDialog must return
        // IDCANCEL.
        options.onShown = [&](QtDialogWindow& window) {
            dialogWidget = window.Widget();
            static_cast<QTabBar*>(window.Control(CSettingDialog::IDC_TAB))->setCurrentIndex(1);
            auto* win1 = static_cast<QLineEdit*>(window.Control(res::GridEditId(1)));
            EXPECT_TRUE(win1->isVisible());
            win1->clear();
            TypeInto(win1, c.typed);
            remains = win1->text();
            static_cast<QPushButton*>(window.Control(dialog::IDCANCEL))->click();
        };
        EXPECT_EQ(QtRunDialog(SettingDialogTemplate, dialog, options), dialog::IDCANCEL);

        EXPECT_EQ(remains, c.remains);
        // Each box must have the dialog widget as its parent, be window-modal on it, and carry the
        // application name as its caption.
        ASSERT_EQ(answerer.seen.size(), c.messages.size());
        for (size_t i = 0; i < c.messages.size(); ++i) {
            const SeenBox& box = answerer.seen[i];
            EXPECT_EQ(box.text, QString::fromStdU16String(c.messages[i]));
            EXPECT_EQ(box.caption, QString::fromStdU16String(res::ApplicationName));
            EXPECT_EQ(box.owner, dialogWidget);
            EXPECT_TRUE(box.windowModal);
        }
    }
}

// The stored text is checked before the dialog is on screen; the box still comes and goes,
// and what OK stores is the text as the check left it.
TEST_F(SettingDialogQtTest, CheckWhileOpeningLeavesTheDialogUsable) {
    // The stored serial holds an invalid character, so the check runs while the dialog is still
    // opening.
    std::ofstream(m_dir / "config.ini") << "[Device]\nSerial number=12x\n";
    BoxAnswerer answerer;
    CSettingDialog dialog;
    HandSlotSerials(dialog);
    QtDialogOptions options;
    options.onShown = [](QtDialogWindow& window) {
        static_cast<QPushButton*>(window.Control(dialog::IDOK))->click();
    };
    EXPECT_EQ(QtRunDialog(SettingDialogTemplate, dialog, options), dialog::IDOK);
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text, QString::fromStdU16String(InvalidText));
    // The check left "12" once the x was gone, and that is the text OK stored.
    EXPECT_EQ(dialog.m_serialText, u"12");
}

}  // namespace

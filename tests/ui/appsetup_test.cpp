// What every window shares: Qt's own texts in Russian whatever the system's language, and the
// program's icon.
#include "ui/logformunit.h"
#include "window/appsetup.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

bool HasCyrillic(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'А' && c <= u'я'; });
}

TEST(ProgramWindows, QtsOwnTextsSpeakRussianWhateverTheSystemsLanguage)
{
    // A user whose language is another (the test machine's is too, as a rule).
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(SetUpProgramWindows());

    QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Save)->text(), QStringLiteral("Сохранить"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(buttons.button(QDialogButtonBox::Open)->text(), QStringLiteral("Открыть"));

    // The save dialog Qt draws itself where the desktop has none of its own.
    QFileDialog dialog(nullptr, QStringLiteral("Сохранить акт"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const auto *lookIn = dialog.findChild<QLabel *>(QStringLiteral("lookInLabel"));
    const auto *fileName = dialog.findChild<QLabel *>(QStringLiteral("fileNameLabel"));
    ASSERT_NE(lookIn, nullptr);
    ASSERT_NE(fileName, nullptr);
    for (const QLabel *label : {lookIn, fileName})
        EXPECT_TRUE(HasCyrillic(label->text())) << label->text().toStdString();
}

TEST(ProgramWindows, EveryWindowCarriesTheProgramsIcon)
{
    SetUpProgramWindows();
    const QIcon icon = QApplication::windowIcon();
    for (const int size : {16, 32, 48, 256}) {
        const QImage picture = icon.pixmap(size).toImage();
        ASSERT_EQ(picture.size(), QSize(size, size));
        // A picture, not an empty frame: its middle is drawn.
        EXPECT_GT(qAlpha(picture.pixel(size / 2, size / 2)), 0) << size;
    }
    // A window that names no icon of its own shows the program's.
    TLogForm log;
    EXPECT_EQ(log.windowIcon().cacheKey(), icon.cacheKey());
}

} // namespace
} // namespace tessaro

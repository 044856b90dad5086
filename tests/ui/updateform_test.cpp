/*
 * Tests the update prompt: its designed look, how Fill sets the title, the notes and the width,
 * and that Prompt returns true only for the Обновить button. Prompt runs modally, so each case
 * answers through TModalAnswer and checks that the answer actually ran.
 */
#include "modalanswer.h"
#include "ui/updateformunit.h"

#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

using test::TModalAnswer;

TEST(UpdateForm, DesignState)
{
    TUpdateForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Доступно обновление"));
    EXPECT_EQ(form.size(), QSize(504, 317));
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Выйти"));
    EXPECT_EQ(form.Button2->text(), QStringLiteral("Обновить"));
    EXPECT_EQ(form.TitleLabel->font().pixelSize(), 21);
}

TEST(UpdateForm, WidensForALongTitleAndNeverNarrows)
{
    TUpdateForm form;
    form.Fill(QStringLiteral("Загрузчик. Версия: 3"), QStringLiteral("info"));
    EXPECT_EQ(form.width(), 504) << "a short title leaves the width";

    const QString longTitle = QStringLiteral("Функциональное ПО. Версия: \"") + QString(60, QLatin1Char('W'))
        + QStringLiteral("\", сборка: 1234, дата: 01.02.2024");
    const int textWidth = form.TitleLabel->fontMetrics().horizontalAdvance(longTitle);
    // The title must be wider than the designed 504 pixels, or the widening would not be tested.
    ASSERT_GT(textWidth, 504);
    form.Fill(longTitle, QStringLiteral("line 1\nline 2"));
    // The width is the title's text width plus 50; a 900 pixel title gives 950.
    EXPECT_EQ(form.width(), textWidth + 50);
    EXPECT_EQ(form.InfoMemo->toPlainText(), QStringLiteral("line 1\nline 2"));

    form.Fill(QStringLiteral("short"), QString());
    // A later short title keeps the wider width.
    EXPECT_EQ(form.width(), textWidth + 50);
    EXPECT_EQ(form.TitleLabel->text(), QStringLiteral("short"));
}

TEST(UpdateForm, OnlyUpdateButtonAccepts)
{
    TUpdateForm form;
    struct TCase
    {
        const char *Name;
        std::function<void(QWidget *)> Answer;
        bool Expected;
    };
    const TCase cases[] = {
        {"Обновить", [&](QWidget *) { form.Button2->click(); }, true},
        {"Выйти", [&](QWidget *) { form.Button1->click(); }, false},
        {"frame", [](QWidget *w) { w->close(); }, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        // The same form is prompted three times; each answer lives only for its own case.
        TModalAnswer answer(c.Answer);
        EXPECT_EQ(form.Prompt(QStringLiteral("t"), QStringLiteral("i")), c.Expected);
        EXPECT_TRUE(answer.Answered());
    }
}

} // namespace
} // namespace tessaro

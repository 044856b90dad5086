/*
 * Tests the progress window that the table operations describe in JSON: `Do_Show` builds a titled,
 * centred window with bars and labels from a description, `DoProgress` moves the bars and fills
 * the label templates by control name, and `Do_Hide` destroys what was built. `Description` gives
 * most tests the same two-bar, two-label layout, and `Control` finds a built control by its object
 * name. Problems in a description or an update are reported through the fake user interface, so
 * most tests end by checking `Ui().Messages`. The builder functions `CreateProgressBar`,
 * `CreateLabel` and `CreateControl` are also tested on their own, with an explicit client size.
 */
#include "support/fakeui.h"
#include "ui/controlbuilder.h"
#include "ui/progressformunit.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

using test::Ui;

// The description the table operations send, with the window size as a parameter.
QString Description(int width, int height, const QString &caption = QStringLiteral("Сохранение таблиц."))
{
    // A window caption, position and size, then two bars (`progress1` ranging 1..40 and
    // `progress2` ranging 0..300, both at position 1) and two labels whose captions carry a `%s`
    // placeholder. A width of -1 on every control asks it to fill the client width, and `%1`..`%3`
    // fill in the caption and the window size.
    return QStringLiteral(
               R"({"func":{"type":"notify","name":"showprogress"},"form":{"caption":"%1","left":3,"top":3,)"
               R"("width":%2,"height":%3,"controls":{"progress":[)"
               R"({"left":25,"top":25,"width":-1,"height":17,"min":1,"max":40,"pos":1,"name":"progress1"},)"
               R"({"left":25,"top":65,"width":-1,"height":17,"min":0,"max":300,"pos":1,"name":"progress2"}],)"
               R"("label":[{"left":25,"top":3,"width":-1,"height":17,"caption":"\u0422\u0430\u0431\u043b\u0438\u0446\u0430: %s","name":"label1"},)"
               R"({"left":25,"top":45,"width":-1,"height":17,"caption":"\u041f\u043e\u043b\u0435 %s","pos":1,"name":"label2"}]}}})")
        .arg(caption)
        .arg(width)
        .arg(height);
}

// Negative window sizes in a description are read as fractions of this size.
QSize Screen()
{
    return QGuiApplication::primaryScreen()->geometry().size();
}

// Null when no child has that name; callers either assert on it or rely on the control existing.
template<typename T> T *Control(const TProgressForm &form, const char *name)
{
    return form.findChild<T *>(QString::fromLatin1(name));
}

TEST(ProgressForm, SizesFromScreenFractionsOrPixels)
{
    const QSize screen = Screen();
    struct TCase
    {
        int Width, Height, ExpectedWidth, ExpectedHeight;
    };
    // A negative value divides the screen: width -2 gives half the screen width and height -9 a
    // ninth of its height. A positive value is taken as pixels, so 400x150 stays 400x150.
    for (const TCase &c : {TCase {-2, -9, screen.width() / 2, screen.height() / 9}, TCase {400, 150, 400, 150},
                           TCase {-10, -3, screen.width() / 10, screen.height() / 3}}) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
        TProgressForm form;
        form.Do_Show(nullptr, Description(c.Width, c.Height));
        EXPECT_EQ(form.size(), QSize(c.ExpectedWidth, c.ExpectedHeight));
        EXPECT_TRUE(form.isVisible());
        // The distance from the window frame's centre to the screen centre, which shows the
        // description's left and top were not used.
        const QPoint offCentre = form.frameGeometry().center() - QRect(QPoint(), screen).center();
        // Centred (give or take the frame), not at the description's 3,3.
        EXPECT_LE(offCentre.manhattanLength(), 10) << "centred on the screen";
    }
    EXPECT_TRUE(Ui().Messages.isEmpty()) << Ui().Messages.join(QLatin1Char('\n')).toStdString();
}

TEST(ProgressForm, BuildsControlsWithClientRelativeSizes)
{
    TProgressForm form;
    form.Do_Show(nullptr, Description(500, 120));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Сохранение таблиц."));
    ASSERT_EQ(form.FormControls().size(), 4u);
    EXPECT_EQ(form.FormControls()[0].ControlType, QStringLiteral("progress"));
    EXPECT_EQ(form.FormControls()[2].ControlType, QStringLiteral("label"));

    auto *bar = Control<QProgressBar>(form, "progress1");
    ASSERT_NE(bar, nullptr);
    // A width of -1 leaves the same margin on both sides, so 500 - 2*25 = 450, while the height of
    // 17 is kept as given.
    EXPECT_EQ(bar->geometry(), QRect(25, 25, 500 - 50, 17));
    EXPECT_EQ(bar->minimum(), 1);
    EXPECT_EQ(bar->maximum(), 40);
    EXPECT_EQ(bar->value(), 1);
    EXPECT_EQ(bar->parentWidget(), &form);

    auto *label = Control<QLabel>(form, "label2");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->geometry(), QRect(25, 45, 450, 17));
    EXPECT_EQ(label->text(), QStringLiteral("Поле %s"));
    EXPECT_EQ(TProgressForm::Hint(*label), QStringLiteral("Поле %s"));
    // Labels are centred horizontally across the width they were given.
    EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
}

TEST(ProgressForm, HeightMinusOneFillsTheClientHeight)
{
    const auto bar = CreateProgressBar(
        QStringLiteral(R"({"left":4,"top":10,"width":-1,"height":-1,"min":0,"max":5,"pos":9,"name":"b"})"), 200, 80);
    // Both -1s fill the 200x80 client area minus the offset on each side: 200 - 2*4 = 192 and 80 -
    // 2*10 = 60.
    EXPECT_EQ(bar->geometry(), QRect(4, 10, 192, 60));
    EXPECT_EQ(bar->value(), 5) << "a position past the maximum stays at the maximum";
    // An unknown control type builds nothing.
    EXPECT_EQ(CreateControl(QStringLiteral("button"), QStringLiteral("{}"), 10, 10), nullptr);
    // Positions at the ends of the integer range leave nothing to fill rather than overflow.
    const auto far = CreateProgressBar(
        QStringLiteral(R"({"left":2147483647,"top":-2147483648,"width":-1,"height":-1,"name":"f"})"), 200, 80);
    // With left at the largest int, the fill width comes out as 0 rather than negative.
    EXPECT_EQ(far->geometry().width(), 0);
    EXPECT_GT(far->geometry().height(), 80) << "twice the top wrapped around";
}

TEST(ProgressForm, UpdatesMoveBarsAndFillLabelTemplates)
{
    TProgressForm form;
    form.Do_Show(nullptr, Description(500, 120));
    form.DoProgress(nullptr,
                    QStringLiteral(R"({"progress":{"progress1":7,"progress2":120,)"
                                   R"("label1":"\u041a\u0430\u0441\u0441\u0430","label2":"%s 100%"}})"));
    // Numbers set the bar positions; strings are put in place of the label template's `%s`.
    EXPECT_EQ(Control<QProgressBar>(form, "progress1")->value(), 7);
    EXPECT_EQ(Control<QProgressBar>(form, "progress2")->value(), 120);
    EXPECT_EQ(Control<QLabel>(form, "label1")->text(), QStringLiteral("Таблица: Касса"));
    // The template is kept, so the next update starts from it again; a value is not re-expanded.
    EXPECT_EQ(Control<QLabel>(form, "label2")->text(), QStringLiteral("Поле %s 100%"));
    // An empty string empties the placeholder. The label2 text is rebuilt from its template, so
    // "X" replaces "%s 100%" instead of being added to it.
    form.DoProgress(nullptr, QStringLiteral(R"({"progress":{"progress1":8,"progress2":1,"label1":"","label2":"X"}})"));
    EXPECT_EQ(Control<QLabel>(form, "label2")->text(), QStringLiteral("Поле X"));
    EXPECT_TRUE(Ui().Messages.isEmpty()) << Ui().Messages.join(QLatin1Char('\n')).toStdString();
}

TEST(ProgressForm, MissingUpdateMembersAreReportedAndFallBack)
{
    TProgressForm form;
    form.Do_Show(nullptr, Description(500, 120));
    form.DoProgress(nullptr,
                    QStringLiteral(R"({"progress":{"progress1":3,"progress2":50,"label1":"A","label2":"B"}})"));
    // Only `progress1` is given here. The missing bar drops to 0 and the missing labels get an
    // empty value, with one message for each, in the order `progress2`, `label1`, `label2`.
    form.DoProgress(nullptr, QStringLiteral(R"({"progress":{"progress1":9}})"));
    EXPECT_EQ(Control<QProgressBar>(form, "progress1")->value(), 9);
    EXPECT_EQ(Control<QProgressBar>(form, "progress2")->value(), 0);
    EXPECT_EQ(Control<QLabel>(form, "label1")->text(), QStringLiteral("Таблица: "));
    EXPECT_EQ(Control<QLabel>(form, "label2")->text(), QStringLiteral("Поле "));
    ASSERT_EQ(Ui().Messages.size(), 3);
    EXPECT_TRUE(Ui().Messages[0].contains(QStringLiteral("progress2")));
    EXPECT_TRUE(Ui().Messages[1].contains(QStringLiteral("label1")));
    EXPECT_TRUE(Ui().Messages[2].contains(QStringLiteral("label2")));
}

TEST(ProgressForm, IgnoresUpdatesThatAreNotProgress)
{
    TProgressForm form;
    form.Do_Show(nullptr, Description(500, 120));
    // Text that is not JSON, JSON without a "progress" object, and empty text are all dropped
    // without a message.
    for (const char *text : {"not json", R"({"other":{"progress1":5}})", ""})
        form.DoProgress(nullptr, QString::fromLatin1(text));
    EXPECT_EQ(Control<QProgressBar>(form, "progress1")->value(), 1);
    EXPECT_EQ(Control<QLabel>(form, "label1")->text(), QStringLiteral("Таблица: %s"));
    EXPECT_TRUE(Ui().Messages.isEmpty());
}

TEST(ProgressForm, TemplateWithoutPlaceholderStaysUnchanged)
{
    TProgressForm form;
    form.Do_Show(nullptr,
                 QStringLiteral(R"({"form":{"caption":"c","left":0,"top":0,"width":300,"height":60,)"
                                R"("controls":{"progress":[],"label":[{"left":1,"top":1,"width":-1,)"
                                R"("height":17,"caption":"Wait","name":"l"}]}}})"));
    // A template with no `%s` has nowhere to put the value, so the value is dropped.
    form.DoProgress(nullptr, QStringLiteral(R"({"progress":{"l":"value"}})"));
    EXPECT_EQ(Control<QLabel>(form, "l")->text(), QStringLiteral("Wait"));
}

TEST(ProgressForm, DescriptionWithoutControlsLeavesTheWindowHidden)
{
    TProgressForm form;
    // Without "controls", the caption and size are still applied, but nothing is built and the
    // window is not shown.
    form.Do_Show(nullptr, QStringLiteral(R"({"form":{"caption":"Only","left":3,"top":3,"width":321,"height":99}})"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Only"));
    EXPECT_EQ(form.size(), QSize(321, 99));
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.FormControls().empty());
}

TEST(ProgressForm, InvalidDescriptionShowsPlainMessageAndChangesNothing)
{
    // Nesting 31000 arrays deep; like the truncated object below, this must be rejected as a
    // whole.
    const QString deep = QString(31000, u'[') + QString(31000, u']');
    for (const QString &bad : {QStringLiteral(R"({"form":{"caption":"x",)"),
                               QStringLiteral(R"({"form":{"caption":"x","left":)") + deep + QStringLiteral("}}")}) {
        Ui().Reset();
        TProgressForm form;
        form.Do_Show(nullptr, bad);
        // The message quotes the full text it was given. The form keeps its initial title and
        // 268x62 size, so nothing from a bad description is half-applied.
        EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("plain: Invalid params: ") + bad});
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.windowTitle(), QStringLiteral("ProgressForm"));
        EXPECT_EQ(form.size(), QSize(268, 62));
    }
}

TEST(ProgressForm, HideDestroysControlsAndAShowAfterItBuildsFreshOnes)
{
    TProgressForm form;
    form.Do_Show(nullptr, Description(500, 120));
    // The QPointer turns null when its widget is deleted, which shows that `Do_Hide` deletes the
    // controls rather than only hiding them.
    QPointer<QProgressBar> first = Control<QProgressBar>(form, "progress1");
    form.DoProgress(nullptr,
                    QStringLiteral(R"({"progress":{"progress1":30,"progress2":2,"label1":"T","label2":"F"}})"));
    form.Do_Hide(nullptr, QString());
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(form.FormControls().empty());
    // No child widget survives the hide.
    EXPECT_TRUE(form.findChildren<QWidget *>().isEmpty());
    EXPECT_FALSE(form.isVisible());

    form.Do_Show(nullptr, Description(500, 120));
    EXPECT_EQ(form.FormControls().size(), 4u);
    // The new controls start from the description's position 1, not from the 30 set before the
    // hide.
    EXPECT_EQ(Control<QProgressBar>(form, "progress1")->value(), 1);
    EXPECT_EQ(Control<QLabel>(form, "label1")->text(), QStringLiteral("Таблица: %s"));
}

TEST(ProgressForm, SecondShowWithoutHideAppends)
{
    TProgressForm form;
    form.Do_Show(nullptr, Description(500, 120));
    form.Do_Show(nullptr, Description(500, 120));
    // The second show adds a second set of 4 next to the first, so 4 + 4 = 8 entries and two bars
    // for each name.
    EXPECT_EQ(form.FormControls().size(), 8u);
    EXPECT_EQ(form.findChildren<QProgressBar *>().size(), 4);
    // An update reaches both sets, as both are listed under the same names.
    form.DoProgress(nullptr, QStringLiteral(R"({"progress":{"progress1":5,"progress2":5,"label1":"a","label2":"b"}})"));
    for (const QProgressBar *bar : form.findChildren<QProgressBar *>(QStringLiteral("progress1")))
        EXPECT_EQ(bar->value(), 5);
}

TEST(ProgressForm, MissingDescriptionMembersAreReported)
{
    // The description has no width and no caption, so the width comes out 0 and the text empty;
    // two messages are reported.
    const auto label = CreateLabel(QStringLiteral(R"({"left":2,"top":3,"height":17,"name":"l"})"), 100, 50);
    EXPECT_EQ(label->geometry(), QRect(2, 3, 0, 17));
    EXPECT_EQ(label->text(), QString());
    EXPECT_EQ(Ui().Messages.size(), 2) << Ui().Messages.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace tessaro

#include "fakeui.h"
#include "util/errorboundary.h"
#include "util/errors.h"
#include "util/notice.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace tessaro;
using tessaro::test::Ui;

TEST(ErrorBoundary, EachKindOfErrorShowsItsTextOnceAndEndsTheWork)
{
    struct Case
    {
        const char *name;
        std::function<void()> raise;
        QStringList shown;
    };
    const QList<Case> cases = {
        {"the program's own",
         [] { throw EConvertError(QStringLiteral("'x' is not a valid integer value")); },
         {QStringLiteral("error: 'x' is not a valid integer value")}},
        {"a standard one, UTF-8 text",
         [] { throw std::runtime_error("нет файла"); },
         {QStringLiteral("error: нет файла")}},
        {"anything else", [] { throw 42; }, {QStringLiteral("error: Unknown error")}},
        {"a silent abort", [] { throw EAbort(); }, {}},
        {"an ending the user asked for",
         [] { throw ENotice(QStringLiteral("Загрузка отменена.")); },
         {QStringLiteral("info: Загрузка отменена.")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ui().Reset();
        bool after = false;
        EXPECT_FALSE(RunGuarded(Ui(), [&] {
            c.raise();
            after = true;
        }));
        EXPECT_FALSE(after);
        EXPECT_EQ(Ui().Messages, c.shown);
    }
}

TEST(ErrorBoundary, WorkThatEndsShowsNothing)
{
    int runs = 0;
    EXPECT_TRUE(RunGuarded(Ui(), [&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(Ui().Messages.isEmpty());
}

TEST(ErrorBoundary, AFailureToShowTheErrorDoesNotEscape)
{
    class TBrokenUi : public TNullUserInterface
    {
    public:
        void ShowMessage(TMsgKind, const QString &) override { throw std::runtime_error("no screen"); }
    } broken;
    EXPECT_FALSE(RunGuarded(broken, [] { throw Exception(QStringLiteral("boom")); }));
}

TEST(ErrorBoundary, TheErrorGoesInABoxOfTheKindAsked)
{
    Ui().Reset();
    EXPECT_FALSE(RunGuarded(
        Ui(), [] { throw Exception(QStringLiteral("boom")); }, TMsgKind::Plain));
    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("plain: boom")});
}

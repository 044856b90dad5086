#include "ui/busyanimation.h"
#include "ui/infoformunit.h"
#include "ui/msgformunit.h"
#include "ui/progresstformunit.h"
#include "ui/rebootformunit.h"

#include <QDesktopServices>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace tessaro {
namespace {

// Takes the addresses the program asks the desktop to open, so no browser starts.
class TUrlCatcher : public QObject
{
    Q_OBJECT
public:
    TUrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open"); }
    ~TUrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    QList<QUrl> Opened;

public slots:
    void Open(const QUrl &url) { Opened << url; }
};

TEST(MsgForm, LinkUnderlinesOnHoverAndOpensTheSite)
{
    TUrlCatcher catcher;
    TMsgForm form;
    form.show();
    EXPECT_EQ(form.Label2->text(), QString::fromLatin1(MakerSiteUrl));
    EXPECT_FALSE(form.Label2->font().underline());

    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(form.Label2, &enter);
    EXPECT_TRUE(form.Label2->font().underline());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(form.Label2, &leave);
    EXPECT_FALSE(form.Label2->font().underline());

    QTest::mouseClick(form.Label2, Qt::LeftButton);
    ASSERT_EQ(catcher.Opened.size(), 1);
    EXPECT_EQ(catcher.Opened[0], QUrl(QString::fromLatin1(MakerSiteUrl)));
    EXPECT_TRUE(form.isVisible()) << "the notice stays open";

    QTest::mouseClick(form.Label1, Qt::LeftButton);
    EXPECT_EQ(catcher.Opened.size(), 1) << "only the address is a link";
    form.Button1->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST(MsgForm, DesignState)
{
    TMsgForm form;
    EXPECT_EQ(form.size(), QSize(589, 181));
    EXPECT_EQ(form.Button1->geometry(), QRect(506, 148, 75, 25));
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Ok"));
    EXPECT_TRUE(form.Label1->wordWrap());
    EXPECT_TRUE(form.windowTitle().isEmpty());
}

TEST(RebootForm, DesignState)
{
    TRebootForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Перезагрузка..."));
    EXPECT_EQ(form.size(), QSize(852, 69));
    EXPECT_EQ(form.Progress->geometry(), QRect(8, 24, 836, 17));
    EXPECT_EQ(form.Progress->minimum(), 1);
    EXPECT_EQ(form.Progress->maximum(), 450);
    EXPECT_EQ(form.Progress->value(), 1);
}

TEST(BusyWindows, ProrgessTFormShrinksToItsAnimationWhenShown)
{
    TProrgessTForm form;
    EXPECT_EQ(form.size(), QSize(868, 450));
    form.show();
    EXPECT_EQ(form.size(), QSize(68, 68));
    EXPECT_EQ(form.Gif->geometry(), QRect(1, 1, 66, 66));
    EXPECT_TRUE(form.testAttribute(Qt::WA_TranslucentBackground));
}

TEST(BusyWindows, AnimationsLoopWhileShownAndStopWhenHidden)
{
    TInfoForm form;
    EXPECT_EQ(form.size(), QSize(233, 42));
    EXPECT_EQ(form.Animation->geometry(), QRect(8, 8, 214, 15));
    EXPECT_FALSE(form.Animation->Playing());
    form.show();
    EXPECT_TRUE(form.Animation->Playing());
    form.hide();
    EXPECT_FALSE(form.Animation->Playing());
}

TEST(BusyWindows, EachAnimationChangesFrameByFrameAndLoops)
{
    for (const auto style : {TBusyAnimation::TStyle::Strip, TBusyAnimation::TStyle::Ring}) {
        TBusyAnimation animation(style);
        animation.resize(style == TBusyAnimation::TStyle::Strip ? QSize(214, 15) : QSize(66, 66));
        const QImage first = animation.grab().toImage();
        animation.NextFrame();
        EXPECT_NE(animation.grab().toImage(), first);
        for (int i = 1; i < animation.FrameCount(); ++i)
            animation.NextFrame();
        EXPECT_EQ(animation.Frame(), 0);
        EXPECT_EQ(animation.grab().toImage(), first);
    }
}

} // namespace
} // namespace tessaro

#include "smallforms_test.moc"

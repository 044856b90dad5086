/*
 * Tests the small windows: the notice with the site link, the reboot progress, the busy windows
 * and the two TBusyAnimation styles. TUrlCatcher stands in as the https handler of
 * QDesktopServices, so a click on the link lands in its Opened list. It must outlive the form,
 * since its destructor removes the handler. The moc include at the end is needed because this
 * source file defines a Q_OBJECT class.
 */
#include "ui/busyanimation.h"
#include "ui/infoformunit.h"
#include "ui/msgformunit.h"
#include "ui/progressformunit.h"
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
    // Qt calls the handler slot by its name, so the string must match the Open slot below.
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

    // Enter and Leave are sent straight to the label, so the underline changes without moving a
    // real pointer.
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
    // A click on Label1 opens nothing, so the list still holds only the first address.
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
    // The bar runs from 1 to 450 and starts at 1.
    EXPECT_EQ(form.Progress->minimum(), 1);
    EXPECT_EQ(form.Progress->maximum(), 450);
    EXPECT_EQ(form.Progress->value(), 1);
}

TEST(BusyWindows, ProrgessTFormShrinksToItsAnimationWhenShown)
{
    TProrgessTForm form;
    // The designed size is 868x450; on show it shrinks to 68x68, which is the 66x66 Gif with a 1
    // pixel border on every side.
    EXPECT_EQ(form.size(), QSize(868, 450));
    form.show();
    EXPECT_EQ(form.size(), QSize(68, 68));
    EXPECT_EQ(form.Gif->geometry(), QRect(1, 1, 66, 66));
    // Drawn on a background of its own: a transparent one shows black without a compositor.
    EXPECT_FALSE(form.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(form.autoFillBackground());
}

// The windows that show a flash or a table operation going on offer no way to close them: no
// close button, and neither Alt+F4 (a close event) nor Escape takes them away.
TEST(BusyWindows, ProgressWindowsCannotBeClosed)
{
    TRebootForm reboot;
    TProrgessTForm busy;
    TProgressForm tables;
    // A description with empty progress and label lists is enough to show the window; no caller
    // object is passed.
    tables.Do_Show(nullptr,
                   QStringLiteral(R"({"form":{"caption":"c","left":0,"top":0,"width":300,"height":90,)"
                                  R"("controls":{"progress":[],"label":[]}}})"));
    reboot.show();
    busy.show();
    // The explicit element type is needed because the three windows have different classes.
    for (QWidget *window : std::initializer_list<QWidget *> {&reboot, &busy, &tables}) {
        SCOPED_TRACE(window->objectName().toStdString());
        ASSERT_TRUE(window->isVisible());
        EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(window->windowFlags() & Qt::WindowSystemMenuHint);
        // close() returns false when the window ignores the close event.
        EXPECT_FALSE(window->close());
        QTest::keyClick(window, Qt::Key_Escape);
        EXPECT_TRUE(window->isVisible());
    }
    // Do_Hide is the program's own way of taking the window away.
    tables.Do_Hide(nullptr, {});
    EXPECT_FALSE(tables.isVisible()) << "the program itself still hides them";
}

// The start-up download shows its figures as text on the window itself, which grows to hold them.
TEST(BusyWindows, TheDownloadTextIsDrawnOnAPlainWindow)
{
    TInfoForm form;
    form.show();
    const QString text = QStringLiteral("315.0 МБ из 1.0 ГБ, 850 КБ/с, осталось 14:23");
    form.SetText(text);
    EXPECT_EQ(form.Text->text(), text);
    EXPECT_TRUE(form.Text->isVisible());
    // The window has grown so that the whole text fits in the label.
    EXPECT_LE(form.Text->fontMetrics().horizontalAdvance(text), form.Text->contentsRect().width());
    EXPECT_TRUE(form.rect().contains(form.Text->geometry()));
    EXPECT_FALSE(form.testAttribute(Qt::WA_TranslucentBackground));
    // What is drawn behind the text is the window's own colour, not a see-through black.
    const QImage picture = form.grab().toImage();
    // A pixel 3 in from the bottom right corner, away from the text.
    const QColor corner = picture.pixelColor(picture.width() - 3, picture.height() - 3);
    // Alpha 255 means the pixel is opaque.
    EXPECT_EQ(corner.alpha(), 255);
    EXPECT_EQ(corner.rgb(), form.palette().color(QPalette::Window).rgb());
    const int width = form.width();
    form.SetText(QStringLiteral("1 КБ"));
    // A shorter figure leaves the width as it was.
    EXPECT_EQ(form.width(), width) << "it does not shrink and jump with every figure";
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
        // The sizes match where the styles are used: the info window's 214x15 strip and the busy
        // window's 66x66 ring.
        animation.resize(style == TBusyAnimation::TStyle::Strip ? QSize(214, 15) : QSize(66, 66));
        const QImage first = animation.grab().toImage();
        animation.NextFrame();
        EXPECT_NE(animation.grab().toImage(), first);
        // One step was taken above; FrameCount - 1 more makes FrameCount in all, which wraps back
        // to frame 0.
        for (int i = 1; i < animation.FrameCount(); ++i)
            animation.NextFrame();
        EXPECT_EQ(animation.Frame(), 0);
        EXPECT_EQ(animation.grab().toImage(), first);
    }
}

} // namespace
} // namespace tessaro

#include "smallforms_test.moc"

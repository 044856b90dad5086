// "Сохранить акт…" in the real main window: offered after a check that flashed the register,
// gone after one that did not; the save-file question is answered by the test and the PDF read
// back.
#include "app/runrecording.h"
#include "pdftext.h"
#include "window/mainformunit.h"
#include "workflowfixture.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

using namespace tessaro;
using namespace tessaro::test;

namespace {

class CertificateButtonTest : public WorkflowTest
{
protected:
    void SetUp() override
    {
        WorkflowTest::SetUp();
        SaveDevice();
        StandardPackage();
        Recording = std::make_unique<TRunRecording>(
            Ui(), NewTempDir(QStringLiteral("history")) + QStringLiteral("/history.jsonl"));
        TDeviceContext &base = Ctx;
        Recorded = std::make_unique<TDeviceContext>(Recording->Ui(), base.Clock, base.Settings, base.Log, base.Driver);
        TWorkflowOptions options;
        options.Events = &Recording->Events();
        Form = std::make_unique<TMainForm>(*Recorded, options);
        Form->Workflow().UsePackage(Package, Workflow->Rules());
        Form->OfferCertificates(Recording.get());
    }

    void TearDown() override
    {
        Form.reset();
        WorkflowTest::TearDown();
    }

    std::unique_ptr<TRunRecording> Recording;
    std::unique_ptr<TDeviceContext> Recorded;
    std::unique_ptr<TMainForm> Form;
};

} // namespace

TEST_F(CertificateButtonTest, OfferedAfterAFlashAndSavesThatChecksCertificate)
{
    const QSize plain = Form->size();
    EXPECT_TRUE(Form->SaveCertificateButton->isHidden());
    Ui().UpdatePromptAnswers = {true};
    QTest::mouseClick(Form->CheckConnectButton, Qt::LeftButton);
    ASSERT_EQ(Device().Firmware, QStringLiteral("C.2"));

    // The button fits in the grown window, under the row.
    ASSERT_FALSE(Form->SaveCertificateButton->isHidden());
    EXPECT_GT(Form->height(), plain.height());
    EXPECT_EQ(Form->width(), plain.width());
    EXPECT_TRUE(Form->rect().contains(Form->SaveCertificateButton->geometry()));

    const QString pdf = NewTempDir(QStringLiteral("out")) + QStringLiteral("/акт.pdf");
    Ui().SaveFileAnswers = {pdf};
    QTest::mouseClick(Form->SaveCertificateButton, Qt::LeftButton);
    // Suggested under the register's serial and the check's time, in the home folder while the
    // user has no documents folder.
    ASSERT_TRUE(Recording->LastCheck().has_value());
    const QString name
        = QStringLiteral("акт-%1-%2.pdf")
              .arg(State.Serial(), Recording->LastCheck()->Time.toString(QStringLiteral("yyyyMMdd-HHmm")));
    EXPECT_EQ(Ui().Events.filter(QStringLiteral("save file: ")),
              QStringList {QStringLiteral("save file: Сохранить акт | ") + QDir::home().filePath(name)});
    // One line says where it went.
    EXPECT_EQ(Ui().Messages.back(), QStringLiteral("info: Акт сохранён: ") + pdf);
    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains(State.Serial())) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("C.2"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Установлена последняя версия ПО"))) << text.toStdString();

    // A check that flashes nothing takes the offer away and gives the window its size back.
    QTest::mouseClick(Form->CheckConnectButton, Qt::LeftButton);
    EXPECT_TRUE(Form->SaveCertificateButton->isHidden());
    EXPECT_EQ(Form->size(), plain);
}

TEST_F(CertificateButtonTest, ACancelledQuestionWritesNothingAndAnUnwritableFileIsTold)
{
    Ui().UpdatePromptAnswers = {true};
    QTest::mouseClick(Form->CheckConnectButton, Qt::LeftButton);
    ASSERT_FALSE(Form->SaveCertificateButton->isHidden());
    const QStringList before = Ui().Messages;

    const QString dir = NewTempDir(QStringLiteral("out"));
    QFile blocker(dir + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Ui().SaveFileAnswers = {QString(), dir + QStringLiteral("/blocker/акт.pdf")};
    QTest::mouseClick(Form->SaveCertificateButton, Qt::LeftButton);
    EXPECT_EQ(Ui().Messages, before);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList {QStringLiteral("blocker")});

    QTest::mouseClick(Form->SaveCertificateButton, Qt::LeftButton);
    ASSERT_EQ(Ui().Messages.size(), before.size() + 1);
    EXPECT_TRUE(Ui().Messages.back().startsWith(QStringLiteral("error: Cannot write")));
    EXPECT_TRUE(Ui().Messages.back().contains(QStringLiteral("blocker/акт.pdf"))) << Ui().Messages.back().toStdString();
}

// The button belongs to the last check: gone while the next one runs, back when that one flashed
// too; the file is suggested in the documents folder once the user has one.
TEST_F(CertificateButtonTest, HiddenWhileTheNextCheckRuns)
{
    Ui().UpdatePromptAnswers = {true};
    QTest::mouseClick(Form->CheckConnectButton, Qt::LeftButton);
    ASSERT_FALSE(Form->SaveCertificateButton->isHidden());
    const QSize offered = Form->size();

    SaveDevice(); // the register as it was before the update, so that the next check flashes it again
    Ui().UpdatePromptAnswers = {true};
    int waits = 0;
    Ui().WhileRebootWaits = [&] {
        ++waits;
        EXPECT_TRUE(Form->SaveCertificateButton->isHidden());
    };
    QTest::mouseClick(Form->CheckConnectButton, Qt::LeftButton);
    EXPECT_GT(waits, 0);
    ASSERT_EQ(Device().Firmware, QStringLiteral("C.2"));
    EXPECT_FALSE(Form->SaveCertificateButton->isHidden());
    EXPECT_EQ(Form->size(), offered);

    ASSERT_TRUE(QDir::home().mkpath(QStringLiteral("Documents")));
    Ui().SaveFileAnswers = {QString()};
    QTest::mouseClick(Form->SaveCertificateButton, Qt::LeftButton);
    const QStringList asked = Ui().Events.filter(QStringLiteral("save file: "));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("save file: Сохранить акт | ")
                                    + QDir::home().filePath(QStringLiteral("Documents/акт-"))))
        << asked[0].toStdString();
    QDir(QDir::home().filePath(QStringLiteral("Documents"))).removeRecursively();
}

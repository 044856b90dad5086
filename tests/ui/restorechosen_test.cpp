// Ctrl+Alt+F in the main window: a backup file the user chooses is restored onto the connected
// register, one taken from another serial (a register whose serial changed) only after a yes.
#include "window/mainformunit.h"
#include "tables/tablesfile.h"
#include "tables/tablesutils.h"
#include "testfiles.h"
#include "workflowfixture.h"

#include <QComboBox>
#include <QTest>

using namespace tessaro;
using namespace tessaro::test;

namespace {

class RestoreChosenTest : public WorkflowTest
{
protected:
    QString QrText() { return Device().CellText(22, 1, 1); }
    // On the method list: without rules the check button is disabled and takes no keys.
    void PressCtrlAltF(TMainForm &form)
    {
        QTest::keyClick(form.cbMethod, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier);
    }
};

} // namespace

TEST_F(RestoreChosenTest, ABackupOfTheOldSerialGoesOntoTheNewOneAfterAYes)
{
    // The backup an update took before its flash, and the register back with another serial.
    State.SetCellText(22, 1, 1, QStringLiteral("До обновления"));
    SaveDevice();
    const QString oldSerial = State.Serial();
    ASSERT_TRUE(TTableOperations(Ctx).Save());
    MarkBackupPending(PrepareTablesFile(oldSerial));
    const QString pending = PendingBackupFor(oldSerial);
    const QString newSerial = QStringLiteral("0001110149000999");
    ChangeDevice([&](virt::TVirtualState &s) {
        s.SetCellText(18, 1, 1, newSerial);
        s.SetCellText(22, 1, 1, QStringLiteral("После замены платы"));
    });
    WriteFile(Package + QStringLiteral("rules.json"), R"({"RULES":[]})"); // without rules the window closes
    TMainForm form(Ctx);
    form.Workflow().UsePackage(Package, {});
    form.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.isVisible());
    const QString ecrdata = QFileInfo(PrepareTablesFile(QString())).absolutePath();

    // The dialog left: nothing is asked or written.
    Ui().Reset();
    Ui().OpenFileAnswers = {QString()};
    PressCtrlAltF(form);
    EXPECT_EQ(Ui().Events, QStringList {QStringLiteral("open file in: ") + ecrdata});
    EXPECT_EQ(QrText(), QStringLiteral("После замены платы"));

    // Another serial's backup: a no writes nothing and keeps it pending.
    Ui().Reset();
    Ui().OpenFileAnswers = {pending};
    Ui().YesNoAnswers = {false};
    PressCtrlAltF(form);
    const QStringList asked = Ui().Events.filter(QStringLiteral("ask: "));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().contains(QStringLiteral("снят с ККТ %1, а подключена ККТ %2").arg(oldSerial, newSerial)))
        << asked.first().toStdString();
    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("error: Восстановление таблиц отменено.")});
    EXPECT_EQ(QrText(), QStringLiteral("После замены платы"));
    EXPECT_FALSE(PendingBackupFor(oldSerial).isEmpty());

    // A yes restores it, and the copy is no longer pending.
    Ui().Reset();
    Ui().OpenFileAnswers = {pending};
    Ui().YesNoAnswers = {true};
    PressCtrlAltF(form);
    EXPECT_EQ(Ui().Messages, QStringList {QStringLiteral("info: Таблицы ККТ восстановлены из резервной копии.")});
    EXPECT_EQ(QrText(), QStringLiteral("До обновления"));
    EXPECT_TRUE(PendingBackupFor(oldSerial).isEmpty());
    form.hide();
}

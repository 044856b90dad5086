// Every device check leaves one record in the update history, whatever way it ended.
#include "recordedworkflow.h"

using namespace tessaro;
using namespace tessaro::test;

namespace {

using WorkflowHistoryTest = RecordedWorkflowTest;

virt::TFaultEntry Fault(const QString &method, int code)
{
    virt::TFaultEntry fault;
    fault.Method = method;
    fault.Code = code;
    return fault;
}

QStringList Steps(const THistoryRecord &record)
{
    QStringList steps;
    for (const THistoryStep &step : record.Steps)
        steps << step.Name + QLatin1Char('=') + step.Result;
    return steps;
}

} // namespace

TEST_F(WorkflowHistoryTest, OneRecordPerCheckWithWhatItFoundDidAndLeft)
{
    SaveDevice();
    StandardPackage();
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick(); // updated
    Ui().UpdatePromptAnswers = {false};
    Workflow->CheckConnectButtonClick(); // nothing left to do: no prompt
    ChangeDevice([](virt::TVirtualState &s) { s.Faults.push_back(Fault(QStringLiteral("GetECRStatus"), -1)); });
    Workflow->CheckConnectButtonClick(); // no answer

    const THistoryRead read = ReadHistory(HistoryPath);
    ASSERT_TRUE(read.Warnings.isEmpty()) << read.Warnings.join(u'\n').toStdString();
    ASSERT_EQ(read.Records.size(), 3u);

    const THistoryRecord &updated = read.Records[0];
    EXPECT_EQ(updated.Serial, QStringLiteral("0001110149000123"));
    EXPECT_EQ(updated.Model, QStringLiteral("0149"));
    EXPECT_EQ(updated.Method, QStringLiteral("dfu"));
    EXPECT_EQ(updated.Before.Bootloader, QStringLiteral("105"));
    EXPECT_EQ(updated.Before.Firmware, QStringLiteral("C.1"));
    EXPECT_EQ(updated.After.Bootloader, QStringLiteral("106"));
    EXPECT_EQ(updated.After.Firmware, QStringLiteral("C.2"));
    EXPECT_EQ(updated.After.Build, QStringLiteral("22500"));
    EXPECT_EQ(Steps(updated),
              (QStringList {QStringLiteral("backup=ok"), QStringLiteral("restore=ok"), QStringLiteral("bootloader=ok"),
                            QStringLiteral("backup=ok"), QStringLiteral("restore=ok"), QStringLiteral("firmware=ok")}));
    EXPECT_EQ(updated.Outcome, QStringLiteral("latest"));
    EXPECT_EQ(updated.ExitStatus, 0);
    EXPECT_EQ(updated.Message, QStringLiteral("Установлена последняя версия ПО."));
    EXPECT_TRUE(updated.BackupFile.endsWith(QStringLiteral("0001110149000123/tables.json")))
        << updated.BackupFile.toStdString();
    EXPECT_TRUE(updated.Time.isValid());

    EXPECT_EQ(read.Records[1].Outcome, QStringLiteral("latest"));
    EXPECT_TRUE(read.Records[1].Steps.empty());
    EXPECT_EQ(read.Records[1].Before, updated.After);

    const THistoryRecord &silent = read.Records[2];
    EXPECT_EQ(silent.Outcome, QStringLiteral("no-answer"));
    EXPECT_EQ(silent.ExitStatus, 5);
    EXPECT_EQ(silent.Message, QStringLiteral("ПО не было обновлено."));
    EXPECT_TRUE(silent.Serial.isEmpty());
}

TEST_F(WorkflowHistoryTest, DeclinedAndFailedChecksAreRecordedToo)
{
    SaveDevice();
    StandardPackage();
    Ui().UpdatePromptAnswers = {false};
    Workflow->CheckConnectButtonClick();
    // The register refuses DFU mode: the bootloader step fails and the register stays as it was.
    ChangeDevice([](virt::TVirtualState &s) { s.Faults.push_back(Fault(QStringLiteral("SetDFUMode"), 1)); });
    Ui().UpdatePromptAnswers = {true};
    Workflow->CheckConnectButtonClick();

    const THistoryRead read = ReadHistory(HistoryPath);
    ASSERT_EQ(read.Records.size(), 2u);
    EXPECT_EQ(read.Records[0].Outcome, QStringLiteral("not-updated"));
    EXPECT_EQ(Steps(read.Records[0]), QStringList {QStringLiteral("prompt=declined")});
    EXPECT_EQ(read.Records[1].Outcome, QStringLiteral("bootloader-failed"));
    EXPECT_EQ(read.Records[1].ExitStatus, 2);
    EXPECT_TRUE(Steps(read.Records[1]).contains(QStringLiteral("bootloader=failed")));
    EXPECT_EQ(read.Records[1].After.Bootloader, QStringLiteral("105"));
}

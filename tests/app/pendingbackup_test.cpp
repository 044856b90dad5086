// The backup an unfinished update left pending: what the one offer does with each answer, for
// the device check and the terminal's restore alike.
#include "app/pendingbackup.h"
#include "tables/tablesfile.h"
#include "tables/tablesutils.h"
#include "testfiles.h"
#include "workflowfixture.h"

using namespace tessaro;
using namespace tessaro::test;

namespace {

class PendingBackupTest : public WorkflowTest
{
protected:
    // The text in table 22, row 1, field 1 shows which copy of the tables the device holds: before
    // for the saved copy, after for the reset one.
    QString QrText() { return Device().CellText(22, 1, 1); }
    void SetQrText(const QString &text)
    {
        ChangeDevice([&](virt::TVirtualState &s) { s.SetCellText(22, 1, 1, text); });
    }
};

} // namespace

TEST_F(PendingBackupTest, TheOfferRestoresOnlyWhatTheUserTakes)
{
    struct Case
    {
        const char *Name;
        QByteArray Pending; // "" none; "backup" the one taken; anything else written as it is
        std::deque<bool> Answers;
        TPendingOffer Offer;
        QString QrAfter;
        bool StillPending;
        QString Shown = {}; // a message that says why
    };
    const QString before = QStringLiteral("До обновления"), after = QStringLiteral("После сброса");
    const std::vector<Case> cases = {
        {"nothing pending", "", {}, TPendingOffer::NonePending, after, false},
        {"declined: kept for later", "backup", {false}, TPendingOffer::Declined, after, true},
        {"taken", "backup", {true}, TPendingOffer::Restored, before, false},
        {"an unusable copy stays for another attempt",
         "not a backup",
         {true},
         TPendingOffer::Failed,
         after,
         true,
         QStringLiteral("tables.pending повреждён")},
    };
    SaveDevice();
    const QString serial = State.Serial();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Every case starts with nothing pending, so the file an earlier case left cannot change
        // this one.
        ClearPendingBackup(serial);
        SetQrText(before);
        TTableOperations tables(Ctx);
        // The saved copy holds before, and after is written once it is taken, so QrText afterwards
        // tells whether a restore ran.
        ASSERT_TRUE(tables.Save());
        if (!c.Pending.isEmpty()) {
            // The copy just saved is marked pending; for the broken case its file is then
            // overwritten with the text of Pending.
            MarkBackupPending(PrepareTablesFile(serial));
            if (c.Pending != "backup")
                WriteFile(PendingBackupFor(serial), c.Pending);
        }
        SetQrText(after);
        Ui().Reset();
        // The nothing-pending case queues no answer, since no question may be asked.
        Ui().YesNoAnswers = c.Answers;

        EXPECT_EQ(OfferPendingRestore(tables, serial, Ui()), c.Offer);

        EXPECT_EQ(QrText(), c.QrAfter);
        // Declined and failed offers keep the backup pending for later; a restore, or nothing
        // pending, leaves none.
        EXPECT_EQ(!PendingBackupFor(serial).isEmpty(), c.StillPending);
        const QStringList asked = Ui().Events.filter(QStringLiteral("ask: "));
        if (c.Pending.isEmpty()) {
            EXPECT_TRUE(asked.isEmpty());
        } else {
            // Exactly one question, ending with the pending file's path in the platform's native
            // separators.
            ASSERT_EQ(asked.size(), 1);
            EXPECT_TRUE(asked.first().endsWith(
                QStringLiteral("снятая перед незавершённым обновлением:\r\n%1\r\nВосстановить её сейчас?")
                    .arg(QDir::toNativeSeparators(PendingTablesPath(PrepareTablesFile(serial))))))
                << asked.first().toStdString();
        }
        if (!c.Shown.isEmpty()) {
            EXPECT_TRUE(Ui().Messages.join(u'\n').contains(c.Shown)) << Ui().Messages.join(u'\n').toStdString();
        }
    }
}

/*
 * Decides what becomes of a table backup kept pending for a register. RestoreTablesOf restores
 * from a named file through RestoreChosenBackup; otherwise it offers the pending copy through
 * OfferPendingRestore, and it falls back to the register's own backup when there is none or the
 * user declines. A pending copy is cleared only after a restore from that same file succeeds, so a
 * declined or failed restore leaves it for another attempt.
 */
#include "pendingbackup.h"

#include "tables/tablesutils.h"
#include "util/uiport.h"
#include "util/usertexts.h"

#include <QDir>
#include <QFileInfo>

namespace tessaro {

TPendingOffer OfferPendingRestore(TTableOperations &tables, const QString &serial, IUserInterface &ui)
{
    const QString pending = PendingBackupFor(serial);
    if (pending.isEmpty())
        return TPendingOffer::NonePending;
    if (!ui.AskYesNo(texts::ApplicationTitle,
                     QStringLiteral("Найдена резервная копия таблиц ККТ %1, снятая перед незавершённым "
                                    "обновлением:\r\n%2\r\nВосстановить её сейчас?")
                         .arg(serial, QDir::toNativeSeparators(pending))))
        return TPendingOffer::Declined;
    // Returning here, before ClearPendingBackup, is what keeps a failed copy pending.
    if (!tables.Restore(pending))
        return TPendingOffer::Failed;
    ClearPendingBackup(serial);
    return TPendingOffer::Restored;
}

bool RestoreChosenBackup(TTableOperations &tables, const QString &serial, const QString &file, IUserInterface &ui)
{
    // The serial comes from the file itself, so a file taken from another register is caught
    // before the restore.
    const QString backupSerial = BackupFileSerial(file, tables.Settings());
    if (backupSerial != serial
        && !ui.AskYesNo(texts::ApplicationTitle,
                        QStringLiteral("Файл %1 снят с ККТ %2, а подключена ККТ %3. Восстановить таблицы из него?")
                            .arg(QDir::toNativeSeparators(file), backupSerial, serial))) {
        ui.ShowMessage(TMsgKind::Error, QStringLiteral("Восстановление таблиц отменено."));
        return false;
    }
    if (!tables.Restore(file, true))
        return false;
    // The paths are compared as file infos, not as text, so one file named by two different paths
    // still counts as the pending copy of the register it came from.
    if (QFileInfo(PendingBackupFor(backupSerial)) == QFileInfo(file))
        ClearPendingBackup(backupSerial);
    return true;
}

bool RestoreTablesOf(TTableOperations &tables, const QString &serial, const QString &fromFile, IUserInterface &ui)
{
    if (!fromFile.isEmpty())
        return RestoreChosenBackup(tables, serial, fromFile, ui);
    switch (OfferPendingRestore(tables, serial, ui)) {
    case TPendingOffer::Restored:
        return true;
    case TPendingOffer::Failed:
        return false;
    case TPendingOffer::NonePending:
    case TPendingOffer::Declined:
        break;
    }
    return tables.Restore();
}

} // namespace tessaro

#pragma once

// What happens to a settings-table backup kept pending by an update that did not finish, and to
// a backup the user names: one decision and one question for both front ends.

#include <QString>

namespace tessaro {

class IUserInterface;
class TTableOperations;

// Said when the tables are back from a backup.
inline const QString TablesRestoredText = QStringLiteral("Таблицы ККТ восстановлены из резервной копии.");

enum class TPendingOffer {
    NonePending, // no unfinished update left a backup of this register
    Declined, // the user keeps it for later: it stays pending
    Restored, // restored and no longer pending
    Failed, // the restore failed (and said why): it stays pending for another attempt
};

// Offers to restore the backup an unfinished update left for this serial, and restores it when
// the user agrees.
TPendingOffer OfferPendingRestore(TTableOperations &tables, const QString &serial, IUserInterface &ui);

// The restore a user asks for: from fromFile when given (as RestoreChosenBackup), else the copy an
// unfinished update kept when the user takes it, else the register's backup. True when every cell
// was restored.
bool RestoreTablesOf(TTableOperations &tables, const QString &serial, const QString &fromFile, IUserInterface &ui);

// Restores a backup chosen by file onto the register with this serial; one taken from another
// serial (a register whose serial changed, say after a board was replaced) only after the user
// agrees. The copy pending for the register the file came from is done with once it is restored.
// True when every cell was restored.
bool RestoreChosenBackup(TTableOperations &tables, const QString &serial, const QString &file, IUserInterface &ui);

} // namespace tessaro

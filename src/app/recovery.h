#pragma once

// A register that an update left in DFU mode (the tool failed, the power went, the program was
// killed) answers nothing on its usual line. The DFU tool's list still shows it, and the history
// says which package and rule it was being flashed with, so the update can be finished.

#include "app/updatehistory.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace tessaro {

inline const QString DfuModeText = QStringLiteral("ККТ находится в режиме DFU: обновление не было завершено.");

// The devices a DFU tool's list ("-l") shows in DFU mode: one entry per serial its "Found DFU"
// lines give (several alternate settings of one device share one), an empty text for a device
// that gives none. Devices the tool finds in their run-time mode are not in DFU mode.
QStringList ListedDfuSerials(const QString &output);

// Why a register is not written: the DFU tool does not list it in DFU mode.
QString DfuNotListedText(const QString &serial);

// The record of the flash that left serial's register in DFU mode: the register's last record
// whose flash entered DFU mode, when that flash did not verify and the record names what a
// recovery needs (the package's SHA-256, the rule and its image).
std::optional<THistoryRecord> UnfinishedFlash(const std::vector<THistoryRecord> &records, const QString &serial);

// The register to finish: serial when given; else the first of preferred that has an unfinished
// flash; else the register whose unfinished flash is the most recent. Empty when none has one.
QString RegisterToRecover(const std::vector<THistoryRecord> &records, const QString &serial,
                          const QStringList &preferred);

} // namespace tessaro

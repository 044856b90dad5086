/*
 * Builds the title for the update prompt from a firmware rule. Level 1 gives the bootloader
 * version. Level 2 gives the firmware's version, build and system-locale short date. Any other
 * level returns the previous title unchanged.
 */
#include "updateprompt.h"

#include "util/codepage.h"

#include <QLocale>

namespace tessaro {

QString UpdatePromptTitle(const TFWRule &rule, const QString &previous)
{
    switch (rule.level) {
    case 1:
        return QStringLiteral("Загрузчик. Версия: ") + QString::number(rule.blver);
    case 2:
        return QStringLiteral("Функциональное ПО. Версия: \"") + FromAnsi(rule.fwver) + QStringLiteral("\", сборка: ")
            + QString::number(rule.fwbuild) + QStringLiteral(", дата: ")
            + QLocale::system().toString(QDateFromDateTime(rule.fwdate), QLocale::ShortFormat);
    default:
        return previous;
    }
}

} // namespace tessaro

/*
 * Assembles the update prompt's title from a rule's level and version fields, one concatenation
 * per level.
 */
#include "updateprompttitle.h"

#include "util/codepage.h"

#include <QLocale>

namespace tessaro {

QString UpdatePromptTitle(int level, int blver, const QByteArray &fwver, int fwbuild, TDateTime fwdate,
                          const QString &previous)
{
    switch (level) {
    case 1:
        return QStringLiteral("Загрузчик. Версия: ") + QString::number(blver);
    case 2:
        // For example, version "2.1" and build 45 give "Функциональное ПО. Версия: "2.1", сборка:
        // 45, дата: " followed by the short date.
        return QStringLiteral("Функциональное ПО. Версия: \"") + FromAnsi(fwver) + QStringLiteral("\", сборка: ")
            + QString::number(fwbuild) + QStringLiteral(", дата: ")
            + QLocale::system().toString(QDateFromDateTime(fwdate), QLocale::ShortFormat);
    default:
        return previous;
    }
}

} // namespace tessaro

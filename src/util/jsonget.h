#pragma once

#include "datetime.h"
#include "uiport.h"

#include <QString>

namespace tessaro {

// Typed reads of one top-level member of a JSON object text. Each call parses the text afresh.
// A member that cannot be read is reported in a message box of ui ("Параметр <key> не найден."
// and the reason on the next line) and the neutral value is returned.
QString JsonGetStr(IUserInterface &ui, const QString &key, const QString &json);
qint32 JsonGetInt(IUserInterface &ui, const QString &key, const QString &json);
TDateTime JsonGetDate(IUserInterface &ui, const QString &key, const QString &json);
bool JsonGetBool(IUserInterface &ui, const QString &key, const QString &json);

// The message a getter shows for a member it could not read: "Параметр <key> не найден." and the
// reason on the next line. Readers that report instead of showing use the same words.
QString MemberNotReadText(const QString &key, const QString &reason);

// Parses a date whose number order follows the letters Y, M and D of format (e.g. "YYYY-MM-DD")
// with the given separator. Raises EConvertError "Invalid date <text>".
TDateTime StrToDateFmt(const QString &text, const QString &format, QChar separator);

} // namespace tessaro

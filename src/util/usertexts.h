#pragma once

#include <QString>

// Texts the user sees in more than one place (a window and the terminal, or two steps), kept in
// one place so that they cannot drift apart.
namespace tessaro::texts {

inline const QString ApplicationTitle = QStringLiteral("Tessaro");

inline const QString UnsupportedModel
    = QStringLiteral("Мы очень сожалеем но данная модель ККТ не поддерживается. Если Вы хотите своевременно "
                     "получать обновления кассового ПО, то мы будем рады сотрудничеству.");

// A file the program needs is missing.
inline QString FileNotFound(const QString &path)
{
    return QStringLiteral("File: ") + path + QStringLiteral(" not found.");
}

} // namespace tessaro::texts

#pragma once

#include <QDate>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace tessaro::emu {

// The words after a command: positional words, "--name value" options and "--name" flags.
// Unknown or incomplete options raise tessaro::Exception with a message for the user.
class TCmdArgs
{
public:
    TCmdArgs(const QStringList &words, const QSet<QString> &options, const QSet<QString> &flags);

    QStringList Positional;

    bool Has(const QString &name) const { return FValues.contains(name) || FFlags.contains(name); }
    bool Flag(const QString &name) const { return FFlags.contains(name); }
    QString Text(const QString &name, const QString &def = {}) const { return FValues.value(name, def); }
    int Int(const QString &name, int def) const;

private:
    QMap<QString, QString> FValues;
    QSet<QString> FFlags;
};

int ParseInt(const QString &text, const QString &what);
bool ParseBool(const QString &text, const QString &what);
// A date as YYYY-MM-DD.
QDate ParseDate(const QString &text, const QString &what);

} // namespace tessaro::emu

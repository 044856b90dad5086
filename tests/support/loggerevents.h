#pragma once

// Reads what the test server's support logger recorded: one "Type" or "Type:Result" per message,
// in the order received.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace tessaro::test {

// The messages as received, whole.
inline QStringList LoggerBodies(const QString &loggerDir)
{
    QStringList bodies;
    for (const QString &name : QDir(loggerDir).entryList({QStringLiteral("*.body")}, QDir::Files, QDir::Name)) {
        QFile f(loggerDir + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly))
            bodies << QString::fromUtf8(f.readAll());
    }
    return bodies;
}

inline QStringList LoggerEvents(const QString &loggerDir)
{
    QStringList events;
    static const QRegularExpression type(QStringLiteral("\"Event\":\\{\"type\":\"([A-Za-z]+)\""));
    static const QRegularExpression result(QStringLiteral("\"Result\":\"([A-Za-z]+)\""));
    for (const QString &body : LoggerBodies(loggerDir)) {
        QString event = type.match(body).captured(1);
        if (const QString r = result.match(body).captured(1); !r.isEmpty())
            event += QLatin1Char(':') + r;
        events << event;
    }
    return events;
}

} // namespace tessaro::test

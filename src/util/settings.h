#pragma once

#include <QHash>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>

namespace tessaro {

// The program's own registry place ("Software\Veltrona\Tessaro" under HKCU; an INI file under
// XDG_CONFIG_HOME elsewhere). Every setting of the program is read and written through it.
std::unique_ptr<QSettings> OpenProgramRegistry();

// The settings of one run: a value given for this run (a command-line option of a front end)
// wins over the stored one; an empty or missing value gives fallback.
class TProgramSettings
{
public:
    QVariant Value(const QString &key, const QVariant &fallback = {}) const;
    // Gives a setting a value for this run only; nothing is stored.
    void SetForRun(const QString &key, const QVariant &value);

private:
    QHash<QString, QVariant> FRunValues;
};

// The settings of the running program: what the entry points put into the context.
TProgramSettings &ProcessSettings();
void SetProgramSettingForRun(const QString &key, const QVariant &value);

} // namespace tessaro

/*
 * Turns the diagnostics log on or off from a program's option and its settings, and words the
 * warning shown when the log cannot be written.
 */
#include "logsettings.h"

#include "log/logfile.h"
#include "util/settings.h"

namespace tessaro {
namespace {

int PositiveSetting(const TProgramSettings &settings, const QString &key, int fallback)
{
    bool ok = false;
    const int value = settings.Value(key, fallback).toInt(&ok);
    // A zero, negative or non-numeric stored value takes the fallback. For example "0" gives 10
    // for the size, so these settings cannot turn rotation off.
    return ok && value > 0 ? value : fallback;
}

} // namespace

bool ApplyLogSettings(TLogFile &log, const TProgramSettings &settings, const QString &optionFile)
{
    // The option wins even when the setting is present; the setting is trimmed and the option is
    // not.
    const QString file = optionFile.isEmpty() ? settings.Value(LogFileKey).toString().trimmed() : optionFile;
    log.MaxFileSize = PositiveSetting(settings, LogMaxFileSizeKey, DefaultLogMaxFileSize);
    log.MaxFileCount = PositiveSetting(settings, LogMaxFileCountKey, DefaultLogMaxFileCount);
    // The name is set before enabling, so the first write opens the new file.
    log.SetFileName(file);
    log.SetEnabled(!file.isEmpty());
    return !file.isEmpty();
}

QString LogUnwritableText(const QString &file, const QString &reason)
{
    return QStringLiteral("Журнал диагностики %1 не записывается (%2); обновление продолжается без него.")
        .arg(file, reason);
}

} // namespace tessaro

#pragma once

// Turning the diagnostics log on from the settings or a program's --log option.

#include <QString>

namespace tessaro {

class TLogFile;
class TProgramSettings;

inline const QString LogFileKey = QStringLiteral("Log/File");
inline const QString LogMaxFileSizeKey = QStringLiteral("Log/MaxFileSize"); // mebibytes
inline const QString LogMaxFileCountKey = QStringLiteral("Log/MaxFileCount");
inline constexpr int DefaultLogMaxFileSize = 10;
inline constexpr int DefaultLogMaxFileCount = 5;

// Points log at the file the option names, else the "Log/File" setting, with the rotation the
// settings hold (a value that is not a positive number takes the default); no file turns it off.
// True when the log is on.
bool ApplyLogSettings(TLogFile &log, const TProgramSettings &settings, const QString &optionFile = {});

// The one warning shown when the log cannot be written.
QString LogUnwritableText(const QString &file, const QString &reason);

} // namespace tessaro

#include "historycommand.h"

#include "app/updatehistory.h"
#include "cli/terminalui.h"

#include <QDir>

namespace tessaro {

int RunHistoryCommand(const TCliOptions &options, QTextStream &out, QTextStream &err, const QString &historyPath)
{
    const QString path = historyPath.isEmpty() ? HistoryFilePath() : historyPath;
    const THistoryRead read = ReadHistory(path, options.Serial);
    for (const QString &warning : read.Warnings)
        err << "warning: " << TerminalText(warning) << Qt::endl;
    if (!read.Error.isEmpty()) {
        err << "error: " << TerminalText(read.Error) << Qt::endl;
        return int(TCliExit::HistoryUnreadable);
    }
    if (options.Json) {
        for (const THistoryRecord &record : read.Records)
            out << QString::fromUtf8(HistoryLine(record)) << '\n';
        out.flush();
        return 0;
    }
    if (read.Records.empty()) {
        out << "Записей нет: " << QDir::toNativeSeparators(path) << Qt::endl;
        return 0;
    }
    out << TerminalText(FormatHistoryTable(read.Records), true);
    out.flush();
    return 0;
}

} // namespace tessaro

#include "historycommand.h"

#include "app/updatehistory.h"
#include "cli/jsonevents.h"
#include "util/displaytext.h"

#include <QDir>

namespace tessaro {

int RunHistoryCommand(const TCliOptions &options, QTextStream &out, QTextStream &err, TJsonEventWriter *events,
                      const QString &historyPath)
{
    const QString path = historyPath.isEmpty() ? HistoryFilePath() : historyPath;
    const auto tell = [&](TMsgKind kind, const QString &text) {
        err << (kind == TMsgKind::Error ? "error: " : "warning: ") << TerminalText(text) << Qt::endl;
        if (events)
            events->MessageShown(kind, text);
    };
    bool headerShown = false;
    const THistoryScan scan = ScanHistory(
        path, options.Serial,
        [&](const THistoryRecord &record) {
            if (events) {
                // The records as they are stored; only the "exit" event after them has an "event".
                out << QString::fromUtf8(HistoryLine(record)) << '\n';
                return;
            }
            if (!headerShown) {
                out << HistoryTableHeader();
                headerShown = true;
            }
            out << HistoryTableRow(record);
        },
        [&](const QString &warning) { tell(TMsgKind::Warning, warning); });
    out.flush();
    if (!scan.Error.isEmpty()) {
        tell(TMsgKind::Error, scan.Error);
        return int(TExitStatus::HistoryUnreadable);
    }
    if (scan.Records == 0 && !events)
        out << "Записей нет: " << QDir::toNativeSeparators(path) << Qt::endl;
    return 0;
}

} // namespace tessaro

/*
 * Prints the update history or writes the certificate of one check. Both read the history as a
 * stream through ScanHistory, which calls one callback per record and another per warning.
 * RunHistoryCommand picks the history path and builds one `tell` function shared by both paths; it
 * then either hands off to RunCertificate or prints each record as a table row or, with events, as
 * its stored line. On either path a scan error ends the command with
 * TExitStatus::HistoryUnreadable.
 */
#include "historycommand.h"

#include "app/updatehistory.h"
#include "certificate/certificate.h"
#include "cli/jsonevents.h"
#include "util/displaytext.h"

#include <QDir>

namespace tessaro {
namespace {

// The one check the certificate is asked for: the last, or the Nth from 1, oldest first, in the
// order the history lists them. Only that record is kept, so any history takes little memory.
int RunCertificate(const TCliOptions &options, QTextStream &out, TJsonEventWriter *events, const QString &path,
                   const std::function<void(TMsgKind, const QString &)> &tell)
{
    // `seen` counts records from 1 before the comparison, so CheckNumber 3 picks the third record.
    // Without a CheckNumber each record replaces `chosen`, which leaves the last one.
    std::optional<THistoryRecord> chosen;
    qint64 seen = 0;
    const THistoryScan scan = ScanHistory(
        path, options.Serial,
        [&](const THistoryRecord &record) {
            ++seen;
            if (!options.CheckNumber || *options.CheckNumber == seen)
                chosen = record;
        },
        [&](const QString &warning) { tell(TMsgKind::Warning, warning); });
    // The scan error is checked before the missing-record case, so an unreadable file gives
    // HistoryUnreadable even when nothing was chosen.
    if (!scan.Error.isEmpty()) {
        tell(TMsgKind::Error, scan.Error);
        return int(TExitStatus::HistoryUnreadable);
    }
    if (!chosen) {
        const QString where = QDir::toNativeSeparators(path);
        const QString of = options.Serial.isEmpty() ? QString() : QStringLiteral(" of register ") + options.Serial;
        // The arg calls fill the markers in order: the number takes %1, `of` and `where` take %2
        // and %3, and `seen` takes %4. Asking for check 5 in a history of 3 says "it holds 3".
        tell(TMsgKind::Error,
             options.CheckNumber ? QStringLiteral("There is no check number %1%2 in the history \"%3\": it holds %4.")
                                       .arg(*options.CheckNumber)
                                       .arg(of, where)
                                       .arg(seen)
                                 : QStringLiteral("The history \"%1\" holds no check%2.").arg(where, of));
        return int(TExitStatus::NoHistoryRecord);
    }
    QString error;
    if (!WriteCertificate(*chosen, options.OutputFile, &error)) {
        tell(TMsgKind::Error, error);
        return int(TExitStatus::CertificateNotWritten);
    }
    const QString written = QDir::toNativeSeparators(options.OutputFile);
    // With events, success is one "certificate" event and the Russian line on out is not written,
    // so out holds only JSON lines.
    if (events)
        events->Write("certificate", {{"file", U8(written)}, {"serial", U8(chosen->Serial)}});
    else
        out << "Акт сохранён: " << TerminalText(written) << Qt::endl;
    return 0;
}

} // namespace

int RunHistoryCommand(const TCliOptions &options, QTextStream &out, QTextStream &err, TJsonEventWriter *events,
                      const QString &historyPath)
{
    const QString path = historyPath.isEmpty() ? HistoryFilePath() : historyPath;
    // Every message goes to err even under --json, and it is also sent as a "message" event when
    // there is a writer.
    const auto tell = [&](TMsgKind kind, const QString &text) {
        err << (kind == TMsgKind::Error ? "error: " : "warning: ") << TerminalText(text) << Qt::endl;
        if (events)
            events->MessageShown(kind, text);
    };
    if (options.Certificate)
        return RunCertificate(options, out, events, path, tell);
    // The header is printed just before the first row, so an empty history prints no header.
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
    // out is flushed before any error goes to err, so the rows already printed come before the
    // error when both streams share a terminal.
    out.flush();
    if (!scan.Error.isEmpty()) {
        tell(TMsgKind::Error, scan.Error);
        return int(TExitStatus::HistoryUnreadable);
    }
    // The "no records" notice is only for the table; under events, out keeps nothing but JSON
    // lines.
    if (scan.Records == 0 && !events)
        out << "Записей нет: " << QDir::toNativeSeparators(path) << Qt::endl;
    return 0;
}

} // namespace tessaro

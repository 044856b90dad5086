#pragma once

#include "cli/clioptions.h"

#include <QTextStream>

namespace tessaro {

class TJsonEventWriter;

// "tessaro-cli history [--serial S] [--json]": the update history (the rotated files, oldest
// first, then the current one) as a table, or with events (--json) its records as JSON lines as
// they are stored, followed by the writer's "exit" event. Read as a stream, so a history of any
// size takes little memory. A damaged line is skipped with a warning on err (and a "message"
// event). 0, or TExitStatus::HistoryUnreadable when a file exists but cannot be read.
// With --certificate: the PDF certificate of one check (the last, or the Nth from 1, oldest
// first) written to the -o file; TExitStatus::NoHistoryRecord when the history has no such check,
// TExitStatus::CertificateNotWritten when the file cannot be written.
// historyPath: empty for the user's history file.
int RunHistoryCommand(const TCliOptions &options, QTextStream &out, QTextStream &err, TJsonEventWriter *events,
                      const QString &historyPath = {});

} // namespace tessaro

#pragma once

#include "cli/clioptions.h"

#include <QTextStream>

namespace tessaro {

// "tessaro-cli history [--serial S] [--json]": the update history as a table, or its records as
// JSON lines. A damaged line is skipped with a warning on err. 0, or TCliExit::HistoryUnreadable
// when the file exists but cannot be read. historyPath: empty for the user's history file.
int RunHistoryCommand(const TCliOptions &options, QTextStream &out, QTextStream &err, const QString &historyPath = {});

} // namespace tessaro

#pragma once

// tessaro-cli --all-devices --jobs N: the registers checked at the same time, each by a run of
// tessaro-cli of its own (its own driver, locks, temporary folder and DFU tool run), all from the
// one package this run has loaded and verified.

#include "app/updatehistory.h"
#include "cli/clioptions.h"

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <vector>

namespace tessaro {

class TJsonEventWriter;
class ILog;

// How one register's check ended, as its run told it.
struct TRegisterRun
{
    int Row = 0;
    QString Name; // the logical device's
    QString Serial;
    QString Before; // the firmware text before and after, "-" when unknown
    QString After;
    QString Outcome;
    int Status = 0;
};

// A register's firmware as the summary shows it: "C.1 22414 (BL 105)", "-" when nothing is known.
QString FirmwareText(const THistoryFirmware &f);

// The command line of the run that checks the logical device row: the options that choose where
// and how (catalogue for its trusted state, services, method, reporting), the package file this
// run verified, --yes and --json (its events are read by this run).
QStringList RegisterRunArguments(const TCliOptions &options, int row, const QString &packageFile);

// Checks the logical devices named by names, up to options.Jobs at a time, each by a run of
// program. Their lines reach human (prefixed "[name] "; with barsInPlace, a terminal, their bars
// on one line per running register) and, with events, their events carry "device" (the row) and
// "device_name". After Ctrl+C the runs under way finish their pass and no other starts. Results in
// the order of names.
std::vector<TRegisterRun> RunRegistersInParallel(const TCliOptions &options, const QString &program,
                                                 const QStringList &names, const QString &packageFile,
                                                 QTextStream &human, bool barsInPlace, TJsonEventWriter *events,
                                                 ILog &log);

} // namespace tessaro

// What the DFU tool's list and the update history tell about a register an update left in DFU
// mode; the workflow's recovery (devicerecovery.cpp) acts on it.
#include "recovery.h"

#include <QRegularExpression>

namespace tessaro {
namespace {

// A negative rule is how a record with no flash reads back, so such a record never counts as
// recoverable.
bool Recoverable(const THistoryRecord &record)
{
    return !record.PackageSha256.isEmpty() && record.Flash.Rule >= 0 && !record.Flash.Image.isEmpty();
}

// Each register's last record whose flash entered DFU mode, oldest first.
std::vector<const THistoryRecord *> LastDfuFlashes(const std::vector<THistoryRecord> &records)
{
    std::vector<const THistoryRecord *> last;
    for (const THistoryRecord &record : records) {
        if (record.Serial.isEmpty() || !record.Flash.DfuEntered)
            continue;
        // Dropping the register's earlier entry keeps one entry per serial, placed at its latest
        // record: records A1, B1, A2 give [B1, A2].
        std::erase_if(last, [&](const THistoryRecord *r) { return r->Serial == record.Serial; });
        last.push_back(&record);
    }
    return last;
}
} // namespace

QStringList ListedDfuSerials(const QString &output)
{
    static const QRegularExpression serialPattern(QStringLiteral("serial=\"([^\"]*)\""));
    QStringList serials;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        // Only "Found DFU:" lines count, so devices the tool reports in their run-time mode are
        // skipped.
        if (!line.trimmed().startsWith(QLatin1String("Found DFU:")))
            continue;
        const QRegularExpressionMatch match = serialPattern.match(line);
        // A line without a serial attribute gives an empty text, which is kept once like any other
        // serial. Alternate settings of one device repeat its serial and collapse into one entry.
        const QString serial = match.hasMatch() ? match.captured(1) : QString();
        if (!serials.contains(serial))
            serials << serial;
    }
    return serials;
}

QString DfuNotListedText(const QString &serial)
{
    return QStringLiteral("Программа прошивки не показывает ККТ %1 в режиме DFU, поэтому прошивка в неё не "
                          "записывалась.")
        .arg(serial);
}

std::optional<THistoryRecord> UnfinishedFlash(const std::vector<THistoryRecord> &records, const QString &serial)
{
    // Only the register's latest DFU flash is looked at. An older unverified flash followed by a
    // verified one gives nothing.
    for (const THistoryRecord *record : LastDfuFlashes(records))
        if (record->Serial == serial && !record->Flash.Verified && Recoverable(*record))
            return *record;
    return std::nullopt;
}

QString RegisterToRecover(const std::vector<THistoryRecord> &records, const QString &serial,
                          const QStringList &preferred)
{
    if (!serial.isEmpty())
        return serial;
    QStringList unfinished; // most recent first
    for (const THistoryRecord *record : LastDfuFlashes(records))
        if (!record->Flash.Verified && Recoverable(*record))
            unfinished.prepend(record->Serial);
    for (const QString &candidate : preferred)
        if (!candidate.isEmpty() && unfinished.contains(candidate))
            return candidate;
    return unfinished.value(0);
}

} // namespace tessaro

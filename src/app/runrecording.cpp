/*
 * The observed port reports into the hub. When history is kept, a recorder is built and added to
 * the hub, and its write errors are shown as a warning through that same port.
 */
#include "runrecording.h"

#include "tessaro/version.h"

namespace tessaro {

TRunRecording::TRunRecording(IUserInterface &ui, const QString &historyPath, qint64 historyMaxBytes, bool keepHistory,
                             IClock *clock)
    : FUi(ui, FHub)
{
    if (!keepHistory)
        return;
    FHistory.emplace(
        historyPath.isEmpty() ? HistoryFilePath() : historyPath, QString::fromLatin1(TessaroVersion),
        // The history is the engineer's own record; losing it must not stop an update.
        [this](const QString &error) {
            FUi.ShowMessage(TMsgKind::Warning, QStringLiteral("Не удалось записать журнал обновлений: ") + error);
        },
        historyMaxBytes, clock);
    FHub.Add(&*FHistory);
}

const std::optional<THistoryRecord> &TRunRecording::LastCheck() const
{
    static const std::optional<THistoryRecord> none;
    // Without history, a static empty optional is returned so that the reference stays valid.
    return FHistory ? FHistory->LastRecord() : none;
}

} // namespace tessaro

#include "terminaldownload.h"

#include "terminalui.h"

#include <algorithm>

namespace tessaro {
namespace {

const QString Operation = QStringLiteral("Загрузка пакета");

} // namespace

TTerminalDownload::TTerminalDownload(TTerminalUserInterface &ui)
    : FUi(ui)
{ }

TTerminalDownload::~TTerminalDownload()
{
    FUi.FinishBar();
}

bool TTerminalDownload::Show(const TDownloadProgress &progress)
{
    // In thousandths, so that a package of any size fits the bar's int range.
    const int done = progress.Total > 0 ? int(std::min(progress.Received, progress.Total) * 1000 / progress.Total) : 0;
    FUi.DrawBar(Operation, DownloadProgressText(progress), 0, 1000, done);
    return !InterruptRequested();
}

} // namespace tessaro

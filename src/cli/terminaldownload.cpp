#include "terminaldownload.h"

#include "terminalui.h"

#include <algorithm>

namespace tessaro {
namespace {

volatile std::sig_atomic_t Interrupted = 0;

void OnInterrupt(int)
{
    Interrupted = 1;
}

const QString Operation = QStringLiteral("Загрузка пакета");

} // namespace

TTerminalDownload::TTerminalDownload(TTerminalUserInterface &ui)
    : FUi(ui)
{
    Interrupted = 0;
    struct sigaction action
    {
    };
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &FPrevious);
}

TTerminalDownload::~TTerminalDownload()
{
    FUi.FinishBar();
    sigaction(SIGINT, &FPrevious, nullptr);
}

bool TTerminalDownload::Show(const TDownloadProgress &progress)
{
    // In thousandths, so that a package of any size fits the bar's int range.
    const int done = progress.Total > 0 ? int(std::min(progress.Received, progress.Total) * 1000 / progress.Total) : 0;
    FUi.DrawBar(Operation, DownloadProgressText(progress), 0, 1000, done);
    return Interrupted == 0;
}

} // namespace tessaro

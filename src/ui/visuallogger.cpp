/*
 * Formats debug and info messages as stamped lines for a log form the logger owns for its
 * lifetime. Both levels pass through one writer, which appends the line, scrolls, processes
 * pending events and shows the form.
 */
#include "visuallogger.h"

#include "logformunit.h"
#include "util/clock.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QListWidget>

namespace tessaro {

TVisualLogger::TVisualLogger(const QString &AClassName)
    : FClassName(AClassName)
    , FVLog(std::make_unique<TLogForm>())
{ }

TVisualLogger::~TVisualLogger() = default;

void TVisualLogger::Debug(const QString &AMessage)
{
    WriteLine(QStringLiteral("[DEBUG]"), AMessage);
}

void TVisualLogger::Info(const QString &AMessage)
{
    WriteLine(QStringLiteral("[INFO ]"), AMessage);
}

void TVisualLogger::WriteLine(const QString &tag, const QString &message)
{
    const QString stamp = Clock().Now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    // One item per call, whatever line breaks the message holds.
    FVLog->LogLB->addItem(QStringLiteral("[%1] %2 %3").arg(stamp, tag, message));
    // Scrolls only while the box is ticked, so otherwise the view stays where the user left it.
    if (FVLog->AutoScrollChB->isChecked() && FVLog->LogLB->count() > 0)
        FVLog->LogLB->scrollToItem(FVLog->LogLB->item(FVLog->LogLB->count() - 1), QAbstractItemView::PositionAtTop);
    // Processes pending events so the new line is painted even while the caller keeps the thread
    // busy.
    QCoreApplication::processEvents();
    FVLog->show();
}

} // namespace tessaro

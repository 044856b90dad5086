#pragma once

#include "util/uiport.h"

#include <QString>
#include <memory>

namespace tessaro {

class TLogForm;

// Writes time-stamped lines into a log window of its own. The window stays hidden until the first
// line and shows itself again with every line, also after the user closed it.
class TVisualLogger : public IVisualLog
{
public:
    explicit TVisualLogger(const QString &AClassName);
    ~TVisualLogger() override;

    void Debug(const QString &AMessage) override;
    void Info(const QString &AMessage) override;

    TLogForm *Form() const { return FVLog.get(); }

private:
    void WriteLine(const QString &tag, const QString &message);

    QString FClassName;
    std::unique_ptr<TLogForm> FVLog;
};

} // namespace tessaro

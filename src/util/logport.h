#pragma once

#include <QString>

namespace tessaro {

// Where the program's logic writes its diagnostics lines, whatever keeps them: the rotating log
// file (log/logfile.h) in the programs, anything a test likes. Writing never fails the caller.
class ILog
{
public:
    virtual ~ILog() = default;
    virtual void Info(const QString &line) = 0;
    virtual void Error(const QString &line) = 0;
};

} // namespace tessaro

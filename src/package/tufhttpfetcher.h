#pragma once

// A TUF repository on a server: each file one bounded GET.

#include "inetutils.h"
#include "trust/tufrepository.h"

namespace tessaro {

// Each path is read below base, which ends with '/'. 404 and 410 are "not there"; every other
// answer but 200 is refused.
class THttpTufFetcher : public ITufFetcher
{
public:
    THttpTufFetcher(QString base, TDownloadLimits limits);
    std::optional<QByteArray> Fetch(const QString &path, qint64 maxLength) override;

private:
    QString FBase;
    TDownloadLimits FLimits;
};

} // namespace tessaro

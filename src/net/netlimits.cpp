/*
 * Reads the two network byte bounds from program settings, each falling back to its default when
 * the setting is missing, unparsable, zero or negative.
 */
#include "netlimits.h"

#include "util/settings.h"

namespace tessaro {
namespace {

qint64 Bound(const QString &key, qint64 fallback)
{
    bool ok = false;
    const qint64 value = ProgramSetting(key).toLongLong(&ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

qint64 CatalogueMaxBytes()
{
    return Bound(CatalogueMaxBytesKey, DefaultCatalogueMaxBytes);
}

qint64 ServiceAnswerMaxBytes()
{
    return Bound(ServiceAnswerMaxBytesKey, DefaultServiceAnswerMaxBytes);
}

} // namespace tessaro

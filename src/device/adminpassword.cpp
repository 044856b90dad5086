/*
 * Reads "AdminPassword" as an integer; a missing or non-numeric value gives DefaultAdminPassword.
 */
#include "adminpassword.h"

#include "util/settings.h"

namespace tessaro {

int AdminPassword(const TProgramSettings &settings)
{
    bool ok = false;
    const int value = settings.Value(QStringLiteral("AdminPassword"), DefaultAdminPassword).toInt(&ok);
    return ok ? value : DefaultAdminPassword;
}

} // namespace tessaro

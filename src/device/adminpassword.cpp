#include "adminpassword.h"

#include "util/settings.h"

namespace tessaro {

int AdminPassword()
{
    bool ok = false;
    const int value = ProgramSetting(QStringLiteral("AdminPassword"), DefaultAdminPassword).toInt(&ok);
    return ok ? value : DefaultAdminPassword;
}

} // namespace tessaro

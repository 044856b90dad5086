/*
 * Forwards each driver method to the backend it owns, passing itself as the property block the
 * backend reads and writes. Run logs any non-zero result with the method's name, and the
 * firmware-status polls go straight to the backend unlogged.
 */
#include "mirvalt.h"

#include "util/errors.h"
#include "util/logport.h"

namespace tessaro {

TMirvalt::TMirvalt(std::unique_ptr<IMirvaltBackend> backend)
    : FBackend(std::move(backend))
{
    // A null backend is rejected here so every later call can dereference FBackend.
    if (!FBackend)
        throw Exception(QStringLiteral("The fiscal-register driver could not be started"));
}

TMirvalt::~TMirvalt() = default;

int TMirvalt::Run(TMirvaltMethod method)
{
    const int code = FBackend->Call(method, *this);
    // Only the method, its code and the driver's description: the properties hold passwords.
    if (code != MirvaltCode::Ok && FLog)
        FLog->Error(QStringLiteral("driver %1: code %2 (%3)")
                        .arg(MirvaltMethodText(method))
                        .arg(code)
                        .arg(ResultCodeDescription));
    return code;
}

int TMirvalt::UpdateFirmwareStatus()
{
    return FBackend->UpdateFirmwareStatus(*this);
}

QString TMirvalt::UpdateFirmwareStatusMessage()
{
    return FBackend->UpdateFirmwareStatusMessage(*this);
}

} // namespace tessaro

#include "mirvalt.h"

#include "util/errors.h"

namespace tessaro {

TMirvalt::TMirvalt(std::unique_ptr<IMirvaltBackend> backend)
    : FBackend(std::move(backend))
{
    if (!FBackend)
        throw Exception(QStringLiteral("The fiscal-register driver could not be started"));
}

TMirvalt::~TMirvalt() = default;

int TMirvalt::Run(TMirvaltMethod method)
{
    return FBackend->Call(method, *this);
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

#include "mirvalt.h"

#include "util/errors.h"

namespace tessaro {
namespace {
TMirvaltBackendFactory CurrentFactory = nullptr;
} // namespace

void SetDefaultMirvaltBackendFactory(TMirvaltBackendFactory factory)
{
    CurrentFactory = factory;
}
TMirvaltBackendFactory DefaultMirvaltBackendFactory()
{
    return CurrentFactory;
}

TMirvalt::TMirvalt(std::unique_ptr<IMirvaltBackend> backend)
    : FBackend(std::move(backend))
{
    if (!FBackend) {
        if (!CurrentFactory)
            throw Exception(QStringLiteral("No fiscal-register driver is installed"));
        FBackend = CurrentFactory();
        if (!FBackend)
            throw Exception(QStringLiteral("The fiscal-register driver could not be started"));
    }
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

#include "telemetry_services.h"

namespace tessaro::testserver {

void AddTelemetryOptions(QCommandLineParser &) { }

std::unique_ptr<TRunningServices> StartTelemetryServices(const QCommandLineParser &) { return nullptr; }

} // namespace tessaro::testserver

#pragma once

#include <QCommandLineParser>
#include <memory>

namespace tessaro::testserver {

// The HTTPS services (endpoint registry and support logger) of the test server. The file
// server's main adds these options and starts the services; they run until the returned
// object is destroyed.
class TRunningServices
{
public:
    virtual ~TRunningServices() = default;
};

void AddTelemetryOptions(QCommandLineParser &parser);
// Starts the services the options ask for (none when no telemetry option was given). Prints
// one line per service started ("registry: https://127.0.0.1:PORT", "logger: https://...").
std::unique_ptr<TRunningServices> StartTelemetryServices(const QCommandLineParser &parser);

} // namespace tessaro::testserver

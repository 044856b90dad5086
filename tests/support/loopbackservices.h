#pragma once

// The loopback services an update meets, as the integration tests start them: work/www served over
// HTTP, and the endpoint registry and the support logger over HTTPS, the logger's messages recorded
// in work/logger and the server's CA written to work/ca.pem.

#include "testserver.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace tessaro::test {

inline ::testing::AssertionResult StartLoopbackServices(TTestServer &server, const QString &work)
{
    QDir().mkpath(work + QStringLiteral("/logger"));
    QFile info(work + QStringLiteral("/info.json"));
    if (!info.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return ::testing::AssertionFailure() << "cannot write " << info.fileName().toStdString();
    info.write(R"({"Types":{"SupportLogger":{"Versions":{"V1":[{"Url":"{logger}/"}]}}}})");
    info.close();
    if (!server.Start({QStringLiteral("--root"), work + QStringLiteral("/www"), QStringLiteral("--registry-info"),
                       work + QStringLiteral("/info.json"), QStringLiteral("--logger"),
                       QStringLiteral("--logger-record"), work + QStringLiteral("/logger"), QStringLiteral("--ca-out"),
                       work + QStringLiteral("/ca.pem")},
                      {QStringLiteral("http"), QStringLiteral("registry"), QStringLiteral("logger")}))
        return ::testing::AssertionFailure() << server.Error().toStdString();
    return ::testing::AssertionSuccess();
}

} // namespace tessaro::test

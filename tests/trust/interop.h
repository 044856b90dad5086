#pragma once

// The independent TUF implementation of tests/interop (tuf-js and @tufjs/models under node).

#include "programrun.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace tessaro::test {

// An empty text when node and the modules are there; else what to run to get them.
inline QString InteropMissing()
{
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        return QStringLiteral("node is not installed: run scripts/install-deps");
    for (const char *module : {"tuf-js", "@tufjs/models", "@tufjs/canonical-json"})
        if (!QFileInfo::exists(QStringLiteral(TESSARO_INTEROP_DIR "/node_modules/") + QLatin1String(module)))
            return QStringLiteral("the node module %1 is missing from tests/interop: run scripts/install-deps")
                .arg(QLatin1String(module));
    return {};
}

// One of the scripts of tests/interop run with args.
inline TProgramRun RunInterop(const QString &script, const QStringList &args)
{
    return RunProgram(QStandardPaths::findExecutable(QStringLiteral("node")),
                      QStringList {QStringLiteral(TESSARO_INTEROP_DIR "/") + script} + args);
}

} // namespace tessaro::test

#pragma once

#include <QString>
#include <QStringList>

namespace tessaro {

// Runs a console program and waits for it: its standard output and error in one text, in the
// order written, and its exit code. The program gets its arguments as a list (no shell, so paths
// with spaces stay whole) and its own folder as the working folder. Raises tessaro::Exception with
// the system's message when the program cannot be started.
int ExecuteAndCapture(const QString &program, const QStringList &arguments, QString &output);

// When the setting "DfuToolSha256" (SHA-256 digests in hex, separated by commas or spaces) is set,
// raises tessaro::Exception unless the file's digest is one of them. Without the setting any tool runs.
void CheckToolDigest(const QString &program);

} // namespace tessaro

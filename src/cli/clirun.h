#pragma once

// tessaro-cli as a function: what main() runs, and what the tests run in-process.

#include <QStringList>
#include <QTextStream>

namespace tessaro {

// Parses arguments (arguments[0] is the program's name), wires the terminal user interface to
// the streams and the virtual-capable driver, runs the update or the tables task and returns the
// exit status. The process-wide user interface is put back as it was before returning.
int RunCli(const QStringList &arguments, QTextStream &out, QTextStream &err, QTextStream &in);

} // namespace tessaro

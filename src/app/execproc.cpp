#include "execproc.h"

#include "util/codepage.h"
#include "util/errors.h"
#include "util/settings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace tessaro {
namespace {

// Console output: UTF-8 on this platform, the OEM code page on Windows.
QString DecodeConsole(QByteArray bytes)
{
    bytes.replace('\0', QByteArray()); // a stray NUL must not hide the rest of the output
#if defined(Q_OS_WIN)
    return FromOem(bytes);
#else
    return QString::fromUtf8(bytes);
#endif
}

} // namespace

int ExecuteAndCapture(const QString &program, const QStringList &arguments, QString &output)
{
    output.clear();
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(QFileInfo(program).absolutePath());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        throw Exception(process.errorString());

    QByteArray collected;
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(-1);
        collected += process.readAll();
    }
    process.waitForFinished(-1);
    collected += process.readAll();
    output = DecodeConsole(collected);
    if (process.exitStatus() == QProcess::CrashExit)
        return -1;
    return process.exitCode();
}

void CheckToolDigest(const QString &program)
{
    const QString pinned = ProgramSetting(QStringLiteral("DfuToolSha256")).toString().trimmed();
    if (pinned.isEmpty())
        return;
    QFile file(program);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read %1: %2").arg(program, file.errorString()));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    const QString digest = QString::fromLatin1(hash.result().toHex());
    const QStringList allowed
        = pinned.toLower().split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
    if (!allowed.contains(digest))
        throw Exception(
            QStringLiteral("The DFU tool %1 is not one of the trusted versions (SHA-256 %2).").arg(program, digest));
}

} // namespace tessaro

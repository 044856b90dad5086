#include "pdftext.h"

#include "programrun.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace tessaro::test {

QString PdfText(const QString &pdfPath)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty()) {
        ADD_FAILURE() << "pdftotext is not installed (package poppler-utils, see scripts/install-deps)";
        return {};
    }
    TProgramOptions options;
    options.MergeChannels = false;
    const TProgramRun run
        = RunProgram(tool, {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdfPath, QStringLiteral("-")}, options);
    EXPECT_EQ(run.Exit, 0) << "pdftotext " << pdfPath.toStdString() << ": " << run.Err.toStdString();
    return run.Out;
}

QString Unspaced(const QString &text)
{
    QString result = text;
    result.remove(QRegularExpression(QStringLiteral("\\s+")));
    return result;
}

} // namespace tessaro::test

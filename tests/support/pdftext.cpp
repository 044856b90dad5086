/*
 * Runs poppler's pdftotext as a child process and offers checks over the text it prints. Both
 * PdfText and PdfLayoutText pass through RunPdfToText and differ only in the -layout flag.
 * LinesWith, Unspaced and LatinWordsBeyond work on that text alone. LatinWordsBeyond shares one
 * compiled pattern through LatinWord.
 */
#include "pdftext.h"

#include "programrun.h"

#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace tessaro::test {

namespace {

QString RunPdfToText(const QString &pdfPath, const QStringList &extra)
{
    // Searches PATH; it returns empty when no pdftotext is found.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty()) {
        ADD_FAILURE() << "pdftotext is not installed (package poppler-utils, see scripts/install-deps)";
        return {};
    }
    TProgramOptions options;
    // Standard error is kept apart, so tool warnings stay out of the text and go into the failure
    // message.
    options.MergeChannels = false;
    const TProgramRun run = RunProgram(
        tool, extra + QStringList {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdfPath, QStringLiteral("-")},
        options);
    EXPECT_EQ(run.Exit, 0) << "pdftotext " << pdfPath.toStdString() << ": " << run.Err.toStdString();
    return run.Out;
}

const QRegularExpression &LatinWord()
{
    // Letters and digits of any script, so a word that mixes them is taken whole.
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]*[A-Za-z][\\p{L}\\p{N}]*"));
    return word;
}

} // namespace

QString PdfText(const QString &pdfPath)
{
    return RunPdfToText(pdfPath, {});
}

QString PdfLayoutText(const QString &pdfPath)
{
    return RunPdfToText(pdfPath, {QStringLiteral("-layout")});
}

QStringList LinesWith(const QString &text, const QString &label)
{
    QStringList lines;
    for (const QString &line : text.split(u'\n'))
        if (line.contains(label))
            lines << line;
    return lines;
}

QStringList LatinWordsBeyond(const QString &text, const QStringList &allowed, const QStringList &values)
{
    QStringList known = allowed;
    for (const QString &value : values) {
        // A value is split into the same words as the text, so "boot.bin" allows "boot" and "bin".
        QRegularExpressionMatchIterator words = LatinWord().globalMatch(value);
        while (words.hasNext())
            known << words.next().captured();
    }
    QStringList found;
    QRegularExpressionMatchIterator words = LatinWord().globalMatch(text);
    while (words.hasNext()) {
        const QString word = words.next().captured();
        // Found words are kept in first-seen order, each only once.
        if (!known.contains(word) && !found.contains(word))
            found << word;
    }
    return found;
}

QString Unspaced(const QString &text)
{
    QString result = text;
    // Removes spaces, tabs and line breaks alike, so a value wrapped across lines becomes one run.
    result.remove(QRegularExpression(QStringLiteral("\\s+")));
    return result;
}

} // namespace tessaro::test

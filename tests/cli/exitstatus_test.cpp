// The exit statuses as the README and the man page list them: every status of the table, each with
// the table's meaning, and none the table does not have.
#include "app/exitstatus.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <map>

using namespace tessaro;

namespace {

QString ReadDoc(const QString &relative)
{
    QFile file(QStringLiteral(TESSARO_SOURCE_DIR "/") + relative);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
    return QString::fromUtf8(file.readAll());
}

QString Simplified(QString text)
{
    return text.remove(u'`').simplified();
}

// The README's "`tessaro-cli` exit status: 0 …; 1 …; … 64 usage." paragraph, by status.
std::map<int, QString> ReadmeStatuses(const QString &readme)
{
    static const QRegularExpression paragraph(
        QStringLiteral("`tessaro-cli` exit status: ([^.]*(\\.[^ \\n][^.]*)*)\\."));
    const QRegularExpressionMatch match = paragraph.match(readme);
    EXPECT_TRUE(match.hasMatch());
    std::map<int, QString> statuses;
    static const QRegularExpression item(QStringLiteral("^(\\d+) (.*)$"));
    for (const QString &part : Simplified(match.captured(1)).split(QStringLiteral("; "))) {
        const QRegularExpressionMatch m = item.match(part);
        EXPECT_TRUE(m.hasMatch()) << part.toStdString();
        statuses[m.captured(1).toInt()] = m.captured(2);
    }
    return statuses;
}

// A roff paragraph as it reads: the font macros and the hyphen escapes gone.
QString RoffText(const QStringList &lines)
{
    static const QRegularExpression macro(QStringLiteral("^\\.(B|I|BR|RB|IR|RI) "));
    QStringList words;
    for (QString line : lines)
        words << line.remove(macro).remove(u'"').replace(QStringLiteral("\\-"), QStringLiteral("-"));
    QString text = words.join(u' ').simplified();
    if (text.endsWith(u'.'))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// The man page's EXIT STATUS section: ".TP", ".B status", the meaning, by status.
std::map<int, QString> ManStatuses(const QString &page)
{
    const QStringList lines = page.split(u'\n');
    const qsizetype start = lines.indexOf(QStringLiteral(".SH EXIT STATUS"));
    EXPECT_GE(start, 0);
    std::map<int, QString> statuses;
    int status = -1;
    QStringList meaning;
    const auto flush = [&] {
        if (status >= 0)
            statuses[status] = RoffText(meaning);
        status = -1;
        meaning.clear();
    };
    for (qsizetype i = start + 1; i < lines.size() && !lines[i].startsWith(QStringLiteral(".SH")); ++i) {
        if (lines[i] == QStringLiteral(".TP") && i + 1 < lines.size()
            && lines[i + 1].startsWith(QStringLiteral(".B "))) {
            flush();
            status = lines[++i].mid(3).toInt();
        } else if (lines[i].startsWith(QStringLiteral(".PP"))) {
            flush(); // what follows is about the statuses, not one of them
        } else if (status >= 0) {
            meaning << lines[i];
        }
    }
    flush();
    return statuses;
}

} // namespace

TEST(ExitStatusDocs, ReadmeAndManPageListEveryStatusWithItsMeaning)
{
    const std::map<int, QString> readme = ReadmeStatuses(ReadDoc(QStringLiteral("README.md")));
    const std::map<int, QString> man = ManStatuses(ReadDoc(QStringLiteral("docs/man/tessaro-cli.1")));
    for (const auto &[name, listed] : {std::pair {"README.md", readme}, std::pair {"tessaro-cli.1", man}}) {
        SCOPED_TRACE(name);
        std::map<int, QString> expected;
        for (const TExitStatusRow &row : ExitStatusTable())
            expected[int(row.Status)] = QString::fromUtf8(row.Meaning);
        for (const auto &[status, meaning] : expected) {
            const auto found = listed.find(status);
            if (found == listed.end())
                ADD_FAILURE() << "status " << status << " is missing";
            else
                EXPECT_EQ(found->second.toStdString(), meaning.toStdString()) << "status " << status;
        }
        for (const auto &[status, meaning] : listed)
            EXPECT_TRUE(expected.count(status)) << "status " << status << " is not in the table";
    }
}

TEST(ExitStatusDocs, HelpListWrapsWordsNeverANumberFromItsMeaning)
{
    const QString list = ExitStatusList(40);
    for (const QString &line : list.split(u'\n')) {
        EXPECT_LE(line.size(), 40) << line.toStdString();
        EXPECT_FALSE(QRegularExpression(QStringLiteral("(^|; )\\d+$")).match(line).hasMatch()) << line.toStdString();
    }
    EXPECT_TRUE(list.simplified().startsWith(QStringLiteral("0 the device runs the latest version; 1 not updated")));
    EXPECT_TRUE(list.endsWith(QStringLiteral("64 usage.")));
}

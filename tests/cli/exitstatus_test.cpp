// The exit statuses as the README and the man page list them: every status of the table in the
// table's order, each with the table's meaning, and none the table does not have; the several
// registers' order as the table ranks it; and the words and ranks the table gives each outcome.
#include "app/exitstatus.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <vector>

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

using TListed = std::vector<std::pair<int, QString>>;

// The README's "`tessaro-cli` exit status: 0 …; 1 …; … 64 usage." paragraph, in its order.
TListed ReadmeStatuses(const QString &readme)
{
    static const QRegularExpression paragraph(
        QStringLiteral("`tessaro-cli` exit status: ([^.]*(\\.[^ \\n][^.]*)*)\\."));
    const QRegularExpressionMatch match = paragraph.match(readme);
    EXPECT_TRUE(match.hasMatch());
    TListed statuses;
    static const QRegularExpression item(QStringLiteral("^(\\d+) (.*)$"));
    for (const QString &part : Simplified(match.captured(1)).split(QStringLiteral("; "))) {
        const QRegularExpressionMatch m = item.match(part);
        EXPECT_TRUE(m.hasMatch()) << part.toStdString();
        statuses.emplace_back(m.captured(1).toInt(), m.captured(2));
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

// The man page's EXIT STATUS section: ".TP", ".B status", the meaning, in its order.
TListed ManStatuses(const QString &page)
{
    const QStringList lines = page.split(u'\n');
    const qsizetype start = lines.indexOf(QStringLiteral(".SH EXIT STATUS"));
    EXPECT_GE(start, 0);
    TListed statuses;
    int status = -1;
    QStringList meaning;
    const auto flush = [&] {
        if (status >= 0)
            statuses.emplace_back(status, RoffText(meaning));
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

TEST(ExitStatusDocs, ReadmeAndManPageListEveryStatusWithItsMeaningInTheTablesOrder)
{
    const TListed readme = ReadmeStatuses(ReadDoc(QStringLiteral("README.md")));
    const TListed man = ManStatuses(ReadDoc(QStringLiteral("docs/man/tessaro-cli.1")));
    TListed expected;
    for (const TExitStatusRow &row : ExitStatusTable())
        expected.emplace_back(int(row.Status), QString::fromUtf8(row.Meaning));
    for (const auto &[name, listed] : {std::pair {"README.md", readme}, std::pair {"tessaro-cli.1", man}}) {
        SCOPED_TRACE(name);
        for (size_t i = 0; i < std::max(listed.size(), expected.size()); ++i) {
            if (i >= listed.size()) {
                ADD_FAILURE() << "status " << expected[i].first << " is missing at the end";
            } else if (i >= expected.size()) {
                ADD_FAILURE() << "status " << listed[i].first << " is not in the table";
            } else {
                EXPECT_EQ(listed[i].first, expected[i].first) << "place " << i;
                EXPECT_EQ(listed[i].second.toStdString(), expected[i].second.toStdString())
                    << "status " << listed[i].first;
            }
        }
    }
}

// The several registers' order, as the README, the man page and --help give it, is the table's.
TEST(ExitStatusDocs, TheWorstFirstOrderIsTheTablesEverywhere)
{
    const QString order = ExitStatusesWorstFirst();
    EXPECT_EQ(order, QStringLiteral("3, 2, 9, 17, 5, 6, 7, 13, 4, 8, 1, 0"));
    static const QRegularExpression written(QStringLiteral("worst first: ([0-9, ]+[0-9])"));
    for (const QString &doc : {QStringLiteral("README.md"), QStringLiteral("docs/man/tessaro-cli.1")}) {
        SCOPED_TRACE(doc.toStdString());
        const QString text = ReadDoc(doc);
        QRegularExpressionMatchIterator found = written.globalMatch(text);
        int count = 0;
        while (found.hasNext()) {
            ++count;
            EXPECT_EQ(found.next().captured(1).simplified(), order);
        }
        EXPECT_EQ(count, 1);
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

// Every way a check can end has its name, its status, its words and, among several registers, its
// rank; the outcomes that are no status keep their names and statuses.
TEST(ExitStatusTable, EveryCheckOutcomeHasANameWordsAndARank)
{
    const TCheckOutcome checks[] = {
        TCheckOutcome::Latest,
        TCheckOutcome::NotUpdated,
        TCheckOutcome::BootloaderFailed,
        TCheckOutcome::FirmwareFailed,
        TCheckOutcome::Unsupported,
        TCheckOutcome::NoAnswer,
        TCheckOutcome::WrongMode,
        TCheckOutcome::LoaderUnreadable,
        TCheckOutcome::Cancelled,
        TCheckOutcome::Error,
        TCheckOutcome::Busy,
        TCheckOutcome::RulesLoop,
    };
    for (const TCheckOutcome outcome : checks) {
        const int status = OutcomeExitStatus(outcome);
        const TExitStatusRow *row = FindExitStatus(status);
        ASSERT_NE(row, nullptr) << status;
        EXPECT_EQ(OutcomeName(outcome), QString::fromUtf8(row->Name));
        EXPECT_GT(row->Rank, 0) << row->Name;
        EXPECT_FALSE(OutcomeWords(OutcomeName(outcome)).isEmpty()) << row->Name;
    }
    EXPECT_EQ(OutcomeName(TCheckOutcome::Planned), QStringLiteral("planned"));
    EXPECT_EQ(OutcomeExitStatus(TCheckOutcome::Planned), 0);
    EXPECT_EQ(OutcomeName(TCheckOutcome::None), QStringLiteral("none"));
    EXPECT_EQ(OutcomeExitStatus(TCheckOutcome::None), 9);
    EXPECT_EQ(OutcomeWords(QStringLiteral("planned")), QStringLiteral("Составлен только план обновления"));
    EXPECT_EQ(OutcomeWords(QStringLiteral("not-checked")), QStringLiteral("ККТ не проверялась"));
    EXPECT_TRUE(OutcomeWords(QStringLiteral("from-a-newer-version")).isEmpty());
    // Words are for people: every status has its own, in Russian.
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    QStringList seen;
    for (const TExitStatusRow &row : ExitStatusTable()) {
        const QString words = QString::fromUtf8(row.Words);
        EXPECT_FALSE(words.isEmpty()) << row.Name;
        EXPECT_FALSE(latin.match(words).hasMatch()) << row.Name;
        EXPECT_FALSE(seen.contains(words)) << row.Name;
        seen << words;
    }
}

// The worst status of a run of several registers, by the table's ranks, whichever comes first.
TEST(ExitStatusTable, TheWorseOfTwoFollowsTheRanks)
{
    struct Row
    {
        int A, B, Worse;
    };
    const Row rows[] = {
        {0, 1, 1},
        {1, 8, 8},
        {8, 4, 4},
        {4, 13, 13},
        {13, 7, 7},
        {7, 6, 6},
        {6, 5, 5},
        {5, 17, 17},
        {17, 9, 9},
        {9, 2, 2},
        {2, 3, 3},
        {0, 0, 0},
        {42, 3, 42}, // a value that is no status is never
                     // hidden
        {11, 3, 11}, // nor one no check ends with
    };
    for (const Row &row : rows) {
        EXPECT_EQ(WorseStatus(row.A, row.B), row.Worse) << row.A << " " << row.B;
        EXPECT_EQ(WorseStatus(row.B, row.A), row.Worse) << row.B << " " << row.A;
    }
}

/*
 * Holds the one table of exit statuses and answers every question about it: lookup by value, names
 * and Russian words, the wrapped list for help text, and the ranking used to pick the worst result
 * among several registers. Two compile-time checks keep the rows sorted by value without
 * duplicates and the nonzero ranks a gapless 1..N sequence, so the lookups, the list and
 * WorseStatus can rely on them. Outcomes that are not statuses (planned, unfinished, not checked)
 * are mapped here to the statuses they end with.
 */
#include "exitstatus.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <vector>

namespace tessaro {
namespace {

// clang-format off
constexpr std::array Rows = {
    TExitStatusRow {TExitStatus::Latest, "latest", "the device runs the latest version",
                    "Установлена последняя версия ПО", 12},
    TExitStatusRow {TExitStatus::NotUpdated, "not-updated", "not updated (declined)",
                    "ПО не было обновлено", 11},
    TExitStatusRow {TExitStatus::BootloaderFailed, "bootloader-failed", "the bootloader step failed",
                    "Ошибка обновления загрузчика", 2},
    TExitStatusRow {TExitStatus::FirmwareFailed, "firmware-failed", "the firmware step failed",
                    "Ошибка обновления ПО", 1},
    TExitStatusRow {TExitStatus::Unsupported, "unsupported-model", "unsupported model",
                    "Модель ККТ не поддерживается", 9},
    TExitStatusRow {TExitStatus::NoAnswer, "no-answer", "no answer",
                    "ККТ не отвечает", 5},
    TExitStatusRow {TExitStatus::WrongMode, "wrong-mode", "wrong mode",
                    "ККТ в неподходящем режиме (смена не закрыта)", 6},
    TExitStatusRow {TExitStatus::LoaderUnreadable, "bootloader-unreadable", "bootloader version unreadable",
                    "Версия загрузчика ККТ не прочитана", 7},
    TExitStatusRow {TExitStatus::Cancelled, "cancelled", "device choice cancelled",
                    "Выбор ККТ отменён", 10},
    TExitStatusRow {TExitStatus::Error, "error", "an error ended the check",
                    "Проверка прервана ошибкой", 3},
    TExitStatusRow {TExitStatus::StartupFailed, "startup-failed",
                    "no package chosen or the catalogue could not be read",
                    "Пакет ПО не выбран или каталог не прочитан", 0},
    TExitStatusRow {TExitStatus::PackageNotLoaded, "package-not-loaded",
                    "the package could not be loaded (download, unpacking or its rules)",
                    "Пакет ПО не загружен", 0},
    TExitStatusRow {TExitStatus::TablesFailed, "tables-failed",
                    "a tables task did not fully succeed (incomplete save, unusable backup, refused cells, "
                    "missing file)",
                    "Работа с таблицами настроек выполнена не полностью", 0},
    TExitStatusRow {TExitStatus::DeviceBusy, "busy", "another run is working with the same register",
                    "ККТ занята другим запуском программы", 8},
    TExitStatusRow {TExitStatus::CacheFailed, "cache-failed", "the cache could not be cleared",
                    "Кэш пакетов не очищен", 0},
    TExitStatusRow {TExitStatus::HistoryUnreadable, "history-unreadable", "the history file could not be read",
                    "Журнал обновлений не прочитан", 0},
    TExitStatusRow {TExitStatus::NoSuchDevice, "no-such-device",
                    "--device names no configured logical device (the message names the number and how many "
                    "there are)",
                    "Логическое устройство не найдено", 0},
    TExitStatusRow {TExitStatus::RulesLoop, "rules-loop",
                    "the rules' passes came back to a version the register already had in this check, so it "
                    "stopped before flashing it again (the message names the rules)",
                    "Правила обновления замкнуты в круг: обновление остановлено до повторной записи", 4},
    TExitStatusRow {TExitStatus::NoHistoryRecord, "no-history-record",
                    "history --certificate asked for a check the history does not hold",
                    "Проверка не найдена в журнале обновлений", 0},
    TExitStatusRow {TExitStatus::CertificateNotWritten, "certificate-not-written",
                    "the certificate could not be written",
                    "Акт не записан", 0},
    TExitStatusRow {TExitStatus::Usage, "usage", "usage",
                    "Ошибка в командной строке", 0},
};
// clang-format on

constexpr bool AscendingAndUnique()
{
    // Strictly increasing values also rule out a duplicate, so a row added out of order or twice
    // fails the build.
    for (size_t i = 1; i < Rows.size(); ++i)
        if (int(Rows[i - 1].Status) >= int(Rows[i].Status))
            return false;
    return true;
}
static_assert(AscendingAndUnique(), "the statuses are listed once each, by value");

// The ranked statuses hold the places 1 to N, each once, so that any two compare.
constexpr bool RanksAreAnOrder()
{
    // With the 12 ranked rows, ranks 1 to 12 must each be held exactly once; a missing 7 or two
    // rows at 5 fail the build.
    int ranked = 0;
    for (const TExitStatusRow &row : Rows)
        ranked += row.Rank > 0 ? 1 : 0;
    for (int rank = 1; rank <= ranked; ++rank) {
        int holders = 0;
        for (const TExitStatusRow &row : Rows)
            holders += row.Rank == rank ? 1 : 0;
        if (holders != 1)
            return false;
    }
    return true;
}
static_assert(RanksAreAnOrder(), "the ranks of the statuses run from 1 without a gap or a tie");

// The rank of a value; a value without one sorts before every ranked status.
int Rank(int status)
{
    const TExitStatusRow *row = FindExitStatus(status);
    // Unknown values and unranked statuses both get 0, which WorseStatus treats as the worst
    // place.
    return row && row->Rank > 0 ? row->Rank : 0;
}

// OutcomeWords searches these after the table, so their names resolve only where no status has the
// same name.
constexpr std::array OtherOutcomes = {PlannedOutcome, UnfinishedOutcome, NotCheckedOutcome};

} // namespace

std::span<const TExitStatusRow> ExitStatusTable()
{
    return Rows;
}

const TExitStatusRow *FindExitStatus(int value)
{
    // A linear search over the rows; it returns nullptr when no row has the value, for example 20.
    const auto row
        = std::find_if(Rows.begin(), Rows.end(), [value](const TExitStatusRow &r) { return int(r.Status) == value; });
    return row == Rows.end() ? nullptr : &*row;
}

QString ExitStatusName(TExitStatus status)
{
    const TExitStatusRow *row = FindExitStatus(int(status));
    return row ? QString::fromUtf8(row->Name) : QString();
}

QString ExitStatusList(int width)
{
    QString text, line;
    for (size_t i = 0; i < Rows.size(); ++i) {
        // Each row ends with ';' and the last one with '.', then splits into words so the text can
        // wrap.
        QStringList words = (QString::fromUtf8(Rows[i].Meaning) + (i + 1 < Rows.size() ? u';' : u'.')).split(u' ');
        // Words are wrapped, never a number away from its meaning.
        words.first() = QString::number(int(Rows[i].Status)) + u' ' + words.first();
        for (const QString &word : std::as_const(words)) {
            // A word that would push the line past width starts a new line; a single word longer
            // than width still stands alone on an over-long line.
            if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
                text += line + u'\n';
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
    }
    // The last line has no trailing newline.
    return text + line;
}

QString ExitStatusesWorstFirst()
{
    std::vector<const TExitStatusRow *> ranked;
    for (const TExitStatusRow &row : Rows)
        if (row.Rank > 0)
            ranked.push_back(&row);
    // Sorted by rank ascending, rank 1 being the worst, so the result starts "3, 2, 9, 17" and
    // ends "1, 0".
    std::sort(ranked.begin(), ranked.end(), [](const auto *a, const auto *b) { return a->Rank < b->Rank; });
    QStringList values;
    for (const TExitStatusRow *row : ranked)
        values << QString::number(int(row->Status));
    return values.join(QStringLiteral(", "));
}

int WorseStatus(int a, int b)
{
    // A lower rank is worse: WorseStatus(2, 3) compares ranks 2 and 1 and returns 3, while
    // WorseStatus(10, 3) returns 10 because 10 has rank 0. On a tie, such as two unranked values,
    // a is returned.
    return Rank(a) <= Rank(b) ? a : b;
}

QString OutcomeName(TCheckOutcome outcome)
{
    // Planned and None are the two outcomes with no status value of their own; the rest share
    // their enum values with TExitStatus.
    if (outcome == TCheckOutcome::Planned)
        return QString::fromUtf8(PlannedOutcome.Name);
    if (outcome == TCheckOutcome::None)
        return QString::fromUtf8(UnfinishedOutcome.Name);
    return ExitStatusName(TExitStatus(int(outcome)));
}

int OutcomeExitStatus(TCheckOutcome outcome)
{
    // A plan-only run exits 0 and an unfinished check exits 9.
    if (outcome == TCheckOutcome::Planned)
        return int(PlannedOutcome.Status);
    if (outcome == TCheckOutcome::None)
        return int(UnfinishedOutcome.Status);
    // The other outcomes carry their statuses' own values.
    return int(outcome);
}

QString OutcomeWords(const QString &name)
{
    for (const TExitStatusRow &row : Rows)
        if (name == QLatin1String(row.Name))
            return QString::fromUtf8(row.Words);
    for (const TOtherOutcome &other : OtherOutcomes)
        if (name == QLatin1String(other.Name))
            return QString::fromUtf8(other.Words);
    return {};
}

QString ExitStatusWords(int status)
{
    // This uses the same lookup as FindExitStatus, so 64 gives the usage words and 20 gives empty
    // text.
    const TExitStatusRow *row = FindExitStatus(status);
    return row ? QString::fromUtf8(row->Words) : QString();
}

} // namespace tessaro

#include "exitstatus.h"

#include <QStringList>
#include <algorithm>
#include <array>

namespace tessaro {
namespace {

// clang-format off
constexpr std::array Rows = {
    TExitStatusRow {TExitStatus::Latest, "latest", "the device runs the latest version"},
    TExitStatusRow {TExitStatus::NotUpdated, "not-updated", "not updated (declined)"},
    TExitStatusRow {TExitStatus::BootloaderFailed, "bootloader-failed", "the bootloader step failed"},
    TExitStatusRow {TExitStatus::FirmwareFailed, "firmware-failed", "the firmware step failed"},
    TExitStatusRow {TExitStatus::Unsupported, "unsupported-model", "unsupported model"},
    TExitStatusRow {TExitStatus::NoAnswer, "no-answer", "no answer"},
    TExitStatusRow {TExitStatus::WrongMode, "wrong-mode", "wrong mode"},
    TExitStatusRow {TExitStatus::LoaderUnreadable, "bootloader-unreadable", "bootloader version unreadable"},
    TExitStatusRow {TExitStatus::Cancelled, "cancelled", "device choice cancelled"},
    TExitStatusRow {TExitStatus::Error, "error", "an error ended the check"},
    TExitStatusRow {TExitStatus::StartupFailed, "startup-failed",
                    "no package chosen or the catalogue could not be read"},
    TExitStatusRow {TExitStatus::PackageNotLoaded, "package-not-loaded",
                    "the package could not be loaded (download, unpacking or its rules)"},
    TExitStatusRow {TExitStatus::TablesFailed, "tables-failed",
                    "a tables task did not fully succeed (incomplete save, unusable backup, refused cells, "
                    "missing file)"},
    TExitStatusRow {TExitStatus::DeviceBusy, "busy", "another run is working with the same register"},
    TExitStatusRow {TExitStatus::CacheFailed, "cache-failed", "the cache could not be cleared"},
    TExitStatusRow {TExitStatus::HistoryUnreadable, "history-unreadable", "the history file could not be read"},
    TExitStatusRow {TExitStatus::NoSuchDevice, "no-such-device",
                    "--device names no configured logical device (the message names the number and how many "
                    "there are)"},
    TExitStatusRow {TExitStatus::RulesLoop, "rules-loop",
                    "the rules' passes came back to a version the register already had in this check, so it "
                    "stopped before flashing it again (the message names the rules)"},
    TExitStatusRow {TExitStatus::NoHistoryRecord, "no-history-record",
                    "history --certificate asked for a check the history does not hold"},
    TExitStatusRow {TExitStatus::CertificateNotWritten, "certificate-not-written",
                    "the certificate could not be written"},
    TExitStatusRow {TExitStatus::Usage, "usage", "usage"},
};
// clang-format on

constexpr bool AscendingAndUnique()
{
    for (size_t i = 1; i < Rows.size(); ++i)
        if (int(Rows[i - 1].Status) >= int(Rows[i].Status))
            return false;
    return true;
}
static_assert(AscendingAndUnique(), "the statuses are listed once each, by value");

} // namespace

std::span<const TExitStatusRow> ExitStatusTable()
{
    return Rows;
}

const TExitStatusRow *FindExitStatus(int value)
{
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
        QStringList words = (QString::fromUtf8(Rows[i].Meaning) + (i + 1 < Rows.size() ? u';' : u'.')).split(u' ');
        // Words are wrapped, never a number away from its meaning.
        words.first() = QString::number(int(Rows[i].Status)) + u' ' + words.first();
        for (const QString &word : std::as_const(words)) {
            if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
                text += line + u'\n';
                line.clear();
            }
            line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
    }
    return text + line;
}

} // namespace tessaro

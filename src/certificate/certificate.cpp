/*
 * Renders one check's history record as a printable certificate and writes it to disk as a PDF.
 * CertificateHtml assembles Qt rich text one section at a time, each section a heading and a
 * bordered table. Small helpers turn the record's stored codes into words and escape outside text.
 * WriteCertificate prints that text into an in-memory A4 PDF and only then hands the bytes to
 * WriteUserFile. An empty record member shows as the dash in Missing, so records without newer
 * members still render. Step times are shown in the check's own UTC offset.
 */
#include "certificate.h"

#include "app/exitstatus.h"
#include "tessaro/version.h"
#include "util/displaytext.h"
#include "util/fileio.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QHash>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextDocument>
#include <cstdlib>

namespace tessaro {
namespace {

// The placeholder for an empty member. Helpers return it as is, unescaped, since it holds no
// markup.
const QString Missing = QStringLiteral("—");
const QString NothingFlashed
    = QStringLiteral("Запись в ККТ не выполнялась: программное обеспечение ККТ не изменялось.");

// Outside text as the document shows it: control characters visible, markup inert.
QString Cell(const QString &text)
{
    // TerminalText runs first and the HTML escaping last, so whatever TerminalText substitutes for
    // control characters is escaped too.
    return text.isEmpty() ? Missing : TerminalText(text).toHtmlEscaped();
}

// Digests in a fixed-width face, small enough for 64 digits to fit one line of the page.
QString DigestCell(const QString &digest)
{
    if (digest.isEmpty())
        return Missing;
    // The digest goes through Cell before it is wrapped, so a stored digest is escaped and cannot
    // add markup inside the span.
    return QStringLiteral("<span style=\"font-family:'DejaVu Sans Mono','Courier New',monospace; "
                          "font-size:7.5pt\">%1</span>")
        .arg(Cell(digest));
}

QString ZoneText(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    // offsetFromUtc is in seconds and abs drops the sign, which is then taken from offset itself.
    // For -16200 the minutes are 270, giving "UTC-04:30". For +10800 they are 180, giving
    // "UTC+03:00".
    const int minutes = std::abs(offset) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString DateTimeText(const QDateTime &time)
{
    if (!time.isValid())
        return Missing;
    // The clock time is formatted in the time's own offset and followed by that offset, e.g. "...
    // 14:05:09 (UTC+03:00)". An invalid time shows the dash.
    return QStringLiteral("%1 (%2)").arg(time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")), ZoneText(time));
}

// A step's time in the zone of the check; the date only when the step ended on another day.
QString StepTimeText(const QDateTime &step, const QDateTime &check)
{
    if (!step.isValid())
        return Missing;
    // The step is moved into the check's offset so that both dates are compared on the same
    // calendar. Without a valid check time, the step keeps its own offset and always gets the full
    // date.
    const QDateTime shown = check.isValid() ? step.toOffsetFromUtc(check.offsetFromUtc()) : step;
    // For a check at 23:50 and a step ending at 00:10 in the same offset, the dates differ, so the
    // step shows its date as well.
    if (check.isValid() && shown.date() == check.toOffsetFromUtc(check.offsetFromUtc()).date())
        return shown.toString(QStringLiteral("HH:mm:ss"));
    return shown.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// How the check ended, in words only: a name no version of ours has falls back to its status's
// words, and only a record with neither shows the name itself.
QString OutcomeText(const THistoryRecord &r)
{
    if (r.Outcome.isEmpty())
        return Missing;
    // Lookups run in order: the outcome's own words, then the words of the stored exit status,
    // then the escaped raw name.
    QString words = OutcomeWords(r.Outcome);
    if (words.isEmpty())
        words = ExitStatusWords(r.ExitStatus);
    // Words from the two lookups are escaped here too, because Row inserts values without
    // escaping.
    return words.isEmpty() ? Cell(r.Outcome) : words.toHtmlEscaped();
}

QString StepText(const QString &step)
{
    // The table is built once, on the first call. A name not in it comes back through Cell,
    // escaped, or as the dash when empty.
    static const QHash<QString, QString> texts = {
        {QStringLiteral("prompt"), QStringLiteral("Запрос на обновление")},
        {QStringLiteral("backup"), QStringLiteral("Сохранение таблиц настроек")},
        {QStringLiteral("bootloader"), QStringLiteral("Запись загрузчика")},
        {QStringLiteral("firmware"), QStringLiteral("Запись ПО")},
        {QStringLiteral("restore"), QStringLiteral("Восстановление таблиц настроек")},
        {QStringLiteral("verify"), QStringLiteral("Проверка версии")},
        {QStringLiteral("tables"), QStringLiteral("Изменение таблиц настроек по правилу")},
    };
    const QString text = texts.value(step);
    return text.isEmpty() ? Cell(step) : text;
}

QString ResultText(const QString &result)
{
    // Same fallback as StepText: an unknown result is shown escaped as it was stored.
    static const QHash<QString, QString> texts = {
        {QStringLiteral("ok"), QStringLiteral("выполнено")},
        {QStringLiteral("failed"), QStringLiteral("ошибка")},
        {QStringLiteral("skipped"), QStringLiteral("пропущено")},
        {QStringLiteral("declined"), QStringLiteral("отклонено")},
    };
    const QString text = texts.value(result);
    return text.isEmpty() ? Cell(result) : text;
}

// Several lines of outside text (a message, a refused cell, a mismatch), escaped line by line.
QString Lines(const QString &text)
{
    // Newlines become <br> only after escaping, so the breaks survive as markup while the text
    // itself stays inert.
    return TerminalText(text, true).toHtmlEscaped().replace(QStringLiteral("\n"), QStringLiteral("<br>"));
}

QString AuthenticityText(const QString &authenticity)
{
    // Three known values map to sentences. Anything else, including an empty value, goes through
    // Cell.
    if (authenticity == QStringLiteral("verified"))
        return QStringLiteral("подтверждена подписями производителя");
    if (authenticity == QStringLiteral("verified-offline"))
        return QStringLiteral("подтверждена подписями производителя по ранее проверенным данным (сервер обновлений "
                              "был недоступен)");
    if (authenticity == QStringLiteral("unverified"))
        return QStringLiteral("не проверена (подписи производителя не требовались)");
    return Cell(authenticity);
}

QString MethodText(const QString &method)
{
    // Only "dfu" and "xmodem" have names. Any other method is shown escaped as stored.
    if (method == QStringLiteral("dfu"))
        return QStringLiteral("USB DFU");
    if (method == QStringLiteral("xmodem"))
        return QStringLiteral("XModem (средствами драйвера)");
    return Cell(method);
}

QString Row(const QString &label, const QString &value)
{
    // Both cells are inserted unescaped, so callers pass labels they wrote and values already
    // escaped. The two-argument arg replaces in one pass, so a "%2" inside the label is not filled
    // in a second time.
    return QStringLiteral("<tr><td width=\"28%\">%1</td><td>%2</td></tr>").arg(label, value);
}

QString Heading(const QString &text)
{
    return QStringLiteral("<p style=\"margin-top:10px; margin-bottom:3px; font-weight:bold; font-size:10pt\">%1</p>")
        .arg(text);
}

// The opening tag shared by the bordered tables. Each section closes its own with </table>.
const QString TableStart = QStringLiteral(
    "<table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"3\" style=\"border-collapse:collapse\">");

} // namespace

bool FlashedAnything(const THistoryRecord &record)
{
    // The test is a non-negative Flash.Rule; a negative rule index means the check reached no
    // write.
    return record.Flash.Rule >= 0;
}

QString CertificateFileName(const THistoryRecord &record)
{
    // Every character other than digits, Latin or Cyrillic letters, underscore and hyphen becomes
    // "_". For example, "12/34 5" becomes "12_34_5".
    QString serial = record.Serial;
    // Only what every file system takes: a serial is digits, but it comes from the register.
    serial.replace(QRegularExpression(QStringLiteral("[^0-9A-Za-zА-Яа-яЁё_-]")), QStringLiteral("_"));
    // An empty serial, including one emptied of everything but underscores, falls back to the
    // fixed word, so the name never has an empty part.
    QStringList parts {QStringLiteral("акт"), serial.isEmpty() ? QStringLiteral("ККТ") : serial};
    // An invalid check time leaves out the time part, giving "акт-<serial>.pdf".
    if (record.Time.isValid())
        parts << record.Time.toString(QStringLiteral("yyyyMMdd-HHmm"));
    return parts.join(u'-') + QStringLiteral(".pdf");
}

QString CertificateHtml(const THistoryRecord &r)
{
    QString html;
    html += QStringLiteral("<html><body>");
    html += QStringLiteral("<p align=\"center\" style=\"font-size:13pt; font-weight:bold; margin-bottom:6px\">"
                           "Акт об обновлении программного обеспечения ККТ</p>");
    // A check that wrote nothing is no update: the paper says so before anything else.
    if (!FlashedAnything(r))
        html += QStringLiteral("<p align=\"center\" style=\"font-weight:bold\">%1</p>").arg(NothingFlashed);

    html += Heading(QStringLiteral("Контрольно-кассовая техника"));
    html += TableStart;
    html += Row(QStringLiteral("Заводской номер"), Cell(r.Serial));
    html += Row(QStringLiteral("Модель"), Cell(r.Model));
    html += Row(QStringLiteral("Владелец (наименование)"), Cell(r.Name));
    html += Row(QStringLiteral("ИНН владельца"), Cell(r.Inn));
    html += QStringLiteral("</table>");

    html += Heading(QStringLiteral("Обновление"));
    html += TableStart;
    html += Row(QStringLiteral("Дата и время"), DateTimeText(r.Time));
    html += Row(QStringLiteral("Версия программы Tessaro"), Cell(r.ProgramVersion));
    html += Row(QStringLiteral("Способ записи"), MethodText(r.Method));
    html += Row(QStringLiteral("Адрес пакета"), Cell(DisplayUrl(r.PackageUrl)));
    html += Row(QStringLiteral("SHA-256 пакета"), DigestCell(r.PackageSha256));
    html += Row(QStringLiteral("Подлинность пакета"), AuthenticityText(r.Authenticity));
    html += QStringLiteral("</table>");

    html += Heading(QStringLiteral("Версии ККТ"));
    html += TableStart;
    // An empty corner cell above the labels, then the before and after columns that each versions
    // row fills.
    html += QStringLiteral("<tr><th width=\"28%\"></th><th>До обновления</th><th>После обновления</th></tr>");
    // Captures html by reference and appends one row. Both values pass through Cell, so a missing
    // version shows the dash in its column.
    const auto versions = [&](const QString &label, const QString &before, const QString &after) {
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>").arg(label, Cell(before), Cell(after));
    };
    versions(QStringLiteral("Версия ПО"), r.Before.Firmware, r.After.Firmware);
    versions(QStringLiteral("Сборка ПО"), r.Before.Build, r.After.Build);
    versions(QStringLiteral("Дата ПО"), r.Before.Date, r.After.Date);
    versions(QStringLiteral("Версия загрузчика"), r.Before.Bootloader, r.After.Bootloader);
    html += QStringLiteral("</table>");

    // The steps as the record holds them, which is the order they happened in.
    html += Heading(QStringLiteral("Выполненные шаги"));
    // A record without steps shows the dash in place of a table, so the section never renders an
    // empty table.
    if (r.Steps.empty()) {
        html += QStringLiteral("<p>%1</p>").arg(Missing);
    } else {
        html += TableStart;
        html += QStringLiteral("<tr><th width=\"5%\">№</th><th width=\"38%\">Шаг</th><th width=\"12%\">Начало</th>"
                               "<th width=\"12%\">Окончание</th><th>Результат</th></tr>");
        // The row number is incremented before use, so the first step shows 1.
        int n = 0;
        for (const THistoryStep &step : r.Steps) {
            QString result = ResultText(step.Result);
            // A step's detail is set under its result in small type, escaped line by line.
            if (!step.Detail.isEmpty())
                result += QStringLiteral("<br><small>%1</small>").arg(Lines(step.Detail));
            // Start and end are both shown relative to the check's time, so a step that ran past
            // midnight shows its date in the one zone.
            html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr>")
                        .arg(QString::number(++n), StepText(step.Name), StepTimeText(step.Start, r.Time),
                             StepTimeText(step.Time, r.Time), result);
        }
        html += QStringLiteral("</table>");
    }

    html += Heading(QStringLiteral("Резервная копия таблиц настроек"));
    html += TableStart;
    html += Row(QStringLiteral("Файл"), Cell(r.BackupFile));
    html += Row(QStringLiteral("SHA-256 файла"), DigestCell(r.BackupSha256));
    // The mismatch row appears only when the record holds the first difference the user accepted.
    if (!r.BackupMismatchAccepted.isEmpty())
        html += Row(QStringLiteral("Проверка копии"),
                    QStringLiteral("копия не совпала с ККТ; запись выполнена по решению пользователя. Первое "
                                   "расхождение:<br>%1")
                        .arg(Lines(r.BackupMismatchAccepted)));
    html += QStringLiteral("</table>");

    html += Heading(QStringLiteral("Результат"));
    html += TableStart;
    html += Row(QStringLiteral("Итог"), OutcomeText(r));
    // The exit status is always printed as a number, 0 included, unlike the text rows that fall
    // back to the dash.
    html += Row(QStringLiteral("Код завершения"), QString::number(r.ExitStatus));
    html += Row(QStringLiteral("Сообщение"), r.Message.isEmpty() ? Missing : Lines(r.Message));
    html += QStringLiteral("</table>");

    // Room to sign by hand: a line for the signature and one for the name in full.
    const QString line = QStringLiteral("_______________________");
    // The template uses %2 twice, and one arg fills both with the blank line, giving two matching
    // signature lines.
    const auto signature = [&](const QString &who) {
        html += QStringLiteral("<tr><td width=\"36%\">%1</td><td align=\"center\">%2<br><small>подпись</small></td>"
                               "<td align=\"center\">%2<br><small>фамилия, инициалы</small></td></tr>")
                    .arg(who, line);
    };
    // An empty paragraph makes room above the signatures, whose table has no border.
    html += QStringLiteral("<p style=\"margin-top:24px\"></p><table width=\"100%\" cellpadding=\"4\">");
    signature(QStringLiteral("Обновление выполнил (инженер):"));
    signature(QStringLiteral("Работу принял (заказчик):"));
    html += QStringLiteral("</table>");
    html += QStringLiteral("</body></html>");
    return html;
}

bool WriteCertificate(const THistoryRecord &record, const QString &path, QString *error)
{
    // Writes the reason only when the caller asked for one, and always returns false, so each
    // failure is a single return.
    const auto fail = [&](const QString &reason) {
        if (error)
            *error = QStringLiteral("Cannot write \"%1\": %2").arg(QDir::toNativeSeparators(path), reason);
        return false;
    };
    // Fonts exist only with the graphical application; without one Qt would abort.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return fail(QStringLiteral("the PDF writer needs a QGuiApplication"));

    // An invalid QGuiApplication check leaves no file behind. Otherwise the PDF is built in memory
    // first, so nothing reaches the disk until the whole document has been printed.
    QBuffer pdf;
    pdf.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // The document keeps its own margins of 2 cm when printed; the page adds none.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        // The serial goes into the PDF's metadata title as stored, with no escaping.
        writer.setTitle(QStringLiteral("Акт об обновлении ПО ККТ %1").arg(record.Serial));
        writer.setCreator(QStringLiteral("Tessaro %1").arg(QLatin1String(TessaroVersion)));
        QTextDocument document;
        QFont font = document.defaultFont();
        font.setPointSize(9);
        // No ligatures: "fi" must stay two letters for whoever searches or copies the text.
        font.setStyleStrategy(QFont::PreferNoShaping);
        // The 9 pt default font is set before setHtml, so text with no size of its own takes it.
        document.setDefaultFont(font);
        document.setHtml(CertificateHtml(record));
        document.print(&writer);
    }

    // The file appears only whole: a half-written certificate never replaces an earlier one.
    QString reason;
    // WriteUserFile gives its reason in text, and fail adds the native path to it.
    if (!WriteUserFile(path, pdf.data(), reason))
        return fail(reason);
    return true;
}

} // namespace tessaro

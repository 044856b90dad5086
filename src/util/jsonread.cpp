/*
 * Applies the JSON reading policy: each entry point checks the text's size against a bound, then
 * parses through the depth guard and turns any refusal into an EJsonRead whose message says why
 * and where. LimitOf maps each input kind to its setting key and built-in bound, which TInputBound
 * combines with the run's settings. ReadBoundedFile applies the same bound to a file before and
 * after reading.
 */
#include "jsonread.h"

#include "fileio.h"

#include "settings.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace tessaro {
namespace {

constexpr qint64 MiB = 1024 * 1024;

struct TLimit
{
    const QString *Key; // null: a fixed bound
    qint64 Default;
};

TLimit LimitOf(TInputKind kind)
{
    switch (kind) {
    case TInputKind::Catalogue:
        return {&CatalogueMaxBytesKey, 4 * MiB};
    case TInputKind::Rules:
        return {&RulesMaxBytesKey, 4 * MiB};
    case TInputKind::Backup:
        return {&BackupMaxBytesKey, 64 * MiB};
    case TInputKind::ServiceAnswer:
        return {&ServiceAnswerMaxBytesKey, 1 * MiB};
    case TInputKind::Progress:
        return {nullptr, 1 * MiB};
    case TInputKind::ImageHeader:
        return {nullptr, 4096};
    case TInputKind::VirtualState:
        return {nullptr, 64 * MiB};
    case TInputKind::CacheIndex:
        return {nullptr, 16 * MiB};
    case TInputKind::HistoryLine:
        return {nullptr, 1 * MiB};
    }
    // Reached only for a value outside the enumeration; a bound of 0 then refuses any non-empty
    // text.
    return {nullptr, 0};
}

EJsonRead TooLargeError(qint64 size, qint64 bound)
{
    return EJsonRead(EJsonRead::TooLarge, QStringLiteral("%1 байт, допустимо не более %2").arg(size).arg(bound));
}

EJsonRead TooDeepError()
{
    return EJsonRead(EJsonRead::TooDeep, QStringLiteral("вложенность JSON глубже %1 уровней").arg(JsonMaxDepth));
}

void CheckSize(qint64 size, TInputBound bound)
{
    if (size > bound.MaxBytes)
        throw TooLargeError(size, bound.MaxBytes);
}

// A token shown to the user: long literals are cut, and anything but printable ASCII is left out.
QString ShownToken(const std::string &token)
{
    constexpr qsizetype MaxShown = 40;
    QString shown;
    for (const char c : token) {
        // One unprintable byte hides the whole token, so only the position is shown; a token over
        // 40 characters is cut and ended with an ellipsis.
        if (c < 0x20 || c > 0x7e)
            return {};
        shown += QLatin1Char(c);
    }
    return shown.size() > MaxShown ? shown.left(MaxShown) + QStringLiteral("…") : shown;
}

// Why and where the parser stopped, from the count of bytes it had read: the byte that stopped it,
// or for a number too large the number's first byte. Lines and columns count from 1.
EJsonRead NotJsonError(QByteArrayView text, std::size_t position, const std::string &token, bool numberOverflow)
{
    // A position past the last byte means the parser ran out of text, so no line is given.
    if (position > std::size_t(text.size()))
        return EJsonRead(EJsonRead::NotJson, QStringLiteral("текст JSON обрывается после %1 байт").arg(text.size()));
    // position counts bytes read, so position - 1 is the stopping byte; for an overflowing number
    // the token's length is taken back to reach its first digit.
    qsizetype offset = qsizetype(position) - 1;
    if (numberOverflow)
        offset = qsizetype(position) - qsizetype(token.size());
    offset = std::clamp<qsizetype>(offset, 0, text.size());
    const QByteArrayView before = text.first(offset);
    const qsizetype line = before.count('\n') + 1;
    // Columns count bytes: with offset 7 in ab, a newline, then cdefgh, the line is 2, the column
    // 7 - 3 + 1 = 5 (the g) and the byte 8.
    const qsizetype column = offset - (before.lastIndexOf('\n') + 1) + 1;
    const QString where = QStringLiteral("строка %1, позиция %2 (байт %3)").arg(line).arg(column).arg(offset + 1);
    if (!numberOverflow)
        return EJsonRead(EJsonRead::NotJson, QStringLiteral("ошибка в записи JSON: %1").arg(where));
    const QString number = ShownToken(token);
    return EJsonRead(
        EJsonRead::NotJson,
        QStringLiteral("число %1слишком велико: %2").arg(number.isEmpty() ? QString() : number + u' ', where));
}

// Parses into `into`; on a refusal `into` keeps what the builder had made so far.
template<class J> std::optional<EJsonRead> Parse(QByteArrayView text, J &into)
{
    // Cleared first so a failed parse leaves only the partial value of this text.
    into = J();
    // false: the builder records errors instead of throwing, so Parse can build its own message.
    nlohmann::detail::json_sax_dom_parser<J> builder(into, false);
    TDepthBoundSax bounded(builder);
    if (J::sax_parse(text.data(), text.data() + text.size(), &bounded))
        return std::nullopt;
    // Tested first: a stop for depth sets no error position, so it must not be reported as a
    // syntax error.
    if (bounded.TooDeep())
        return TooDeepError();
    return NotJsonError(text, bounded.ErrorPosition(), bounded.ErrorToken(), bounded.NumberOverflow());
}

template<class J> J ReadAs(QByteArrayView text, TInputBound bound)
{
    CheckSize(text.size(), bound);
    J value;
    if (auto error = Parse(text, value))
        throw *error;
    return value;
}

} // namespace

TInputBound::TInputBound(TInputKind kind)
    : MaxBytes(LimitOf(kind).Default)
{ }

TInputBound::TInputBound(TInputKind kind, const TProgramSettings &settings)
    : TInputBound(kind)
{
    const TLimit limit = LimitOf(kind);
    if (!limit.Key)
        return;
    bool ok = false;
    // A missing, non-numeric, zero or negative setting keeps the built-in bound: "0" for Rules
    // stays 4 MiB.
    const qint64 value = settings.Value(*limit.Key).toLongLong(&ok);
    if (ok && value > 0)
        MaxBytes = value;
}

TJson ReadJson(QByteArrayView text, TInputBound bound)
{
    return ReadAs<TJson>(text, bound);
}

nlohmann::json ReadPlainJson(QByteArrayView text, TInputBound bound)
{
    return ReadAs<nlohmann::json>(text, bound);
}

nlohmann::json ReadPlainJsonOrDiscarded(QByteArrayView text, TInputBound bound)
{
    try {
        return ReadPlainJson(text, bound);
    } catch (const EJsonRead &) {
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }
}

std::optional<EJsonRead> ReadPlainJsonPrefix(QByteArrayView text, TInputBound bound, nlohmann::json &into)
{
    // Reset before the size test, so an oversized text leaves into as null.
    into = nlohmann::json();
    if (text.size() > bound.MaxBytes)
        return TooLargeError(text.size(), bound.MaxBytes);
    return Parse(text, into);
}

QByteArray ReadBoundedFile(const QString &path, TInputBound bound)
{
    QFile file;
    QString reason;
    const TOpenFile opened = OpenRegularFile(file, path, reason);
    // The system's wording is replaced for a folder, FIFO or device, whatever OpenRegularFile put
    // there.
    if (opened == TOpenFile::NotAFile)
        reason = QStringLiteral("not a regular file");
    if (opened != TOpenFile::Opened)
        throw EInOutError(QStringLiteral("Cannot read %1: %2").arg(path, reason));
    // A file that grows while it is read is cut at the bound plus one byte, which is then refused.
    CheckSize(file.size(), bound);
    const QByteArray bytes = ReadAtMost(file, bound.MaxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw EInOutError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    CheckSize(bytes.size(), bound);
    return bytes;
}

} // namespace tessaro

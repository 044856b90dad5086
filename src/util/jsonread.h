#pragma once

// The one way this program reads JSON that came from outside (a package, a server, a file a user
// may have edited): the text's size is checked before it is read, nesting deeper than
// JsonMaxDepth stops the parser where it stands (so nothing later has to walk or copy a value
// thousands of levels deep), and every refusal is an EJsonRead the reader turns into its own error.

#include "errors.h"
#include "jsonwriter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace tessaro {

// Far above any real file: rules, backups and service answers are four or five levels deep.
constexpr int JsonMaxDepth = 64;

// What a text is; each kind has its own size bound.
enum class TInputKind {
    Catalogue, // setting "Limits/CatalogueMaxBytes", 4 MiB
    Rules, // "Limits/RulesMaxBytes", 4 MiB
    Backup, // "Limits/BackupMaxBytes", 64 MiB
    ServiceAnswer, // "Limits/ServiceAnswerMaxBytes", 1 MiB
    Progress, // a progress window's description or update: 1 MiB, no setting
    ImageHeader, // the first line of a virtual firmware image: 4 KiB, no setting
    VirtualState, // a virtual register's state file: 64 MiB, no setting
    CacheIndex, // the package cache's index or one entry's record: 16 MiB, no setting
    HistoryLine, // one record of the update history: 1 MiB, no setting
};

inline const QString CatalogueMaxBytesKey = QStringLiteral("Limits/CatalogueMaxBytes");
inline const QString RulesMaxBytesKey = QStringLiteral("Limits/RulesMaxBytes");
inline const QString BackupMaxBytesKey = QStringLiteral("Limits/BackupMaxBytes");
inline const QString ServiceAnswerMaxBytesKey = QStringLiteral("Limits/ServiceAnswerMaxBytes");

class TProgramSettings;

// The size bound a text is read under, in bytes. A kind alone gives its built-in bound, which is
// the whole story for the kinds without a setting; the kinds with one are read under the bound of
// the run's settings.
struct TInputBound
{
    TInputBound(TInputKind kind);
    // The kind's setting when it holds a positive number, else its built-in bound.
    TInputBound(TInputKind kind, const TProgramSettings &settings);
    // A bound already worked out (a transport's, say).
    explicit TInputBound(qint64 maxBytes)
        : MaxBytes(maxBytes)
    { }
    qint64 MaxBytes;
};

// A JSON text refused by the reading policy. The message says why and where, in the user's words,
// without the text and without the parser's own wording.
class EJsonRead : public EConvertError
{
public:
    enum TReason { TooLarge, TooDeep, NotJson };
    EJsonRead(TReason reason, QString message)
        : EConvertError(std::move(message))
        , Reason(reason)
    { }
    TReason Reason;
};

// The whole text as one JSON document. Raises EJsonRead when the text is larger than the kind's
// bound, nests deeper than JsonMaxDepth, is not JSON, or holds a number no double can hold.
TJson ReadJson(QByteArrayView text, TInputBound bound);
nlohmann::json ReadPlainJson(QByteArrayView text, TInputBound bound);
// The same, for readers that treat any unreadable text alike: a discarded value instead of raising.
nlohmann::json ReadPlainJsonOrDiscarded(QByteArrayView text, TInputBound bound);
// For readers that keep what was read before the parser stopped: into holds that part, and the
// result says why the parser stopped (nothing when the whole text was read). A text over the
// bound is not read at all.
std::optional<EJsonRead> ReadPlainJsonPrefix(QByteArrayView text, TInputBound bound, nlohmann::json &into);

// A file's bytes, refused before anything is read when the file is larger than the kind's bound.
// Raises EJsonRead (TooLarge) for that and EInOutError when the file cannot be read.
QByteArray ReadBoundedFile(const QString &path, TInputBound bound);

// Guards a SAX handler of nlohmann's parser: a container opened deeper than JsonMaxDepth stops
// the parse (the handler sees parse_error with no position).
template<class TSax> class TDepthBoundSax
{
public:
    using number_integer_t = typename TSax::number_integer_t;
    using number_unsigned_t = typename TSax::number_unsigned_t;
    using number_float_t = typename TSax::number_float_t;
    using string_t = typename TSax::string_t;
    using binary_t = typename TSax::binary_t;

    explicit TDepthBoundSax(TSax &inner)
        : FInner(inner)
    { }
    bool TooDeep() const { return FTooDeep; }
    // Where the parser stopped on a syntax error or a number too large for a double: the count of
    // bytes read, the last token, and whether the token was such a number.
    std::size_t ErrorPosition() const { return FErrorPosition; }
    const std::string &ErrorToken() const { return FErrorToken; }
    bool NumberOverflow() const { return FNumberOverflow; }

    bool null() { return FInner.null(); }
    bool boolean(bool v) { return FInner.boolean(v); }
    bool number_integer(number_integer_t v) { return FInner.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return FInner.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t &s) { return FInner.number_float(v, s); }
    bool string(string_t &v) { return FInner.string(v); }
    bool binary(binary_t &v) { return FInner.binary(v); }
    bool key(string_t &v) { return FInner.key(v); }
    bool start_object(std::size_t n) { return Open() && FInner.start_object(n); }
    bool start_array(std::size_t n) { return Open() && FInner.start_array(n); }
    bool end_object()
    {
        --FDepth;
        return FInner.end_object();
    }
    bool end_array()
    {
        --FDepth;
        return FInner.end_array();
    }
    template<class E> bool parse_error(std::size_t position, const std::string &token, const E &e)
    {
        FErrorPosition = position;
        FErrorToken = token;
        FNumberOverflow = e.id == NumberOverflowId;
        return FInner.parse_error(position, token, e);
    }

private:
    bool Open()
    {
        if (++FDepth <= JsonMaxDepth)
            return true;
        FTooDeep = true;
        return false;
    }
    static constexpr int NumberOverflowId = 406; // nlohmann's out_of_range for a number
    TSax &FInner;
    int FDepth = 0;
    bool FTooDeep = false;
    std::size_t FErrorPosition = 0;
    std::string FErrorToken;
    bool FNumberOverflow = false;
};

// A JSON integer that fits T, or nothing (a fraction, an exponent form, another type or a value
// outside T's range). Readers use it so that no value is ever converted outside its type.
template<class T, class J> std::optional<T> JsonInteger(const J &value)
{
    if (value.is_number_unsigned()) {
        const auto v = value.template get<typename J::number_unsigned_t>();
        if (v <= static_cast<std::make_unsigned_t<T>>(std::numeric_limits<T>::max()))
            return static_cast<T>(v);
        return std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto v = value.template get<typename J::number_integer_t>();
        if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max())
            return static_cast<T>(v);
    }
    return std::nullopt;
}

} // namespace tessaro

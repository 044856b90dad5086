#include "displaytext.h"

#include <optional>
#include <utility>

#include <QStringList>

namespace tessaro {
namespace {

bool IsScheme(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!letter && (i == 0 || !((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.')))
            return false;
    }
    return true;
}

// Marks that reorder or split what follows them without being seen: the bidirectional embeddings,
// overrides and isolates, the direction marks, the line and paragraph separators and the BOM. A
// serial holding U+202E would otherwise print its tail backwards.
bool IsInvisibleControl(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C
        || c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

} // namespace

QString TerminalText(const QString &text, bool keepLineBreaks)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (keepLineBreaks && c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue; // the LF that follows makes the break
        if (keepLineBreaks && c == u'\n') {
            shown += u'\n';
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            shown += QStringLiteral("\\x") + QString::number(uint(c), 16).toUpper().rightJustified(2, u'0');
        else if (IsInvisibleControl(c))
            shown += QStringLiteral("\\u") + QString::number(uint(c), 16).toUpper().rightJustified(4, u'0');
        else
            shown += text[i];
    }
    return shown;
}

namespace {

// Where the authority of a "scheme://" address starts and ends; nothing for other text.
std::optional<std::pair<qsizetype, qsizetype>> Authority(const QString &url)
{
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0 || !IsScheme(QStringView(url).left(schemeEnd)))
        return std::nullopt;
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < url.size() && url[authorityEnd] != u'/' && url[authorityEnd] != u'?'
           && url[authorityEnd] != u'#')
        ++authorityEnd;
    return std::pair {authorityStart, authorityEnd};
}

} // namespace

QString WithoutUserInfo(const QString &url)
{
    const auto authority = Authority(url);
    if (!authority)
        return url;
    const auto [start, end] = *authority;
    const qsizetype at = QStringView(url).mid(start, end - start).lastIndexOf(u'@');
    return at < 0 ? url : url.left(start) + url.mid(start + at + 1);
}

QString DisplayUrl(const QString &url)
{
    // Worked on the text itself rather than through a URL parser: an address the parser refuses
    // may still carry a password, and what is kept is shown exactly as it was given.
    const auto authority = Authority(url);
    if (!authority)
        return url;
    const auto [authorityStart, authorityEnd] = *authority;
    const QStringView host = QStringView(url).mid(authorityStart, authorityEnd - authorityStart);
    QString shown = url.left(authorityStart) + host.mid(host.lastIndexOf(u'@') + 1).toString();

    const qsizetype fragment = url.indexOf(u'#', authorityEnd);
    const qsizetype query = url.indexOf(u'?', authorityEnd);
    const qsizetype pathEnd = query >= 0 && (fragment < 0 || query < fragment) ? query
        : fragment >= 0                                                        ? fragment
                                                                               : url.size();
    shown += QStringView(url).mid(authorityEnd, pathEnd - authorityEnd);
    if (query >= 0 && (fragment < 0 || query < fragment)) {
        const qsizetype queryEnd = fragment >= 0 ? fragment : url.size();
        QStringList items;
        for (const QString &item : url.mid(query + 1, queryEnd - query - 1).split(u'&')) {
            // A bare item ("?s3cr3t") may be the secret itself.
            const qsizetype equals = item.indexOf(u'=');
            if (item.isEmpty())
                items << item;
            else
                items << (equals < 0 ? QStringLiteral("***") : item.left(equals) + QStringLiteral("=***"));
        }
        shown += u'?' + items.join(u'&');
    }
    if (fragment >= 0)
        shown += QStringLiteral("#***");
    return shown;
}

} // namespace tessaro

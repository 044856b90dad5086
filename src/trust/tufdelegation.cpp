/*
 * Finds which delegated targets roles may speak for a target path, and walks the delegation graph
 * to find that path's entry. TufPathMatches compares a pattern and a path segment by segment
 * through MatchSegment, which hands bracket expressions to MatchBracket. TufRolesForTarget turns
 * delegations into child roles: either the one hash bin, or each listed role that IsDelegated
 * accepts. TufFindTarget searches depth-first over an explicit stack and asks the caller's loader
 * for each child's metadata. TufQuote and TufQuotePath percent-encode names and paths.
 */
#include "trust/tufdelegation.h"

#include "trust/tufdigest.h"

#include <QStringList>
#include <set>

namespace tessaro {

namespace {

// Every '/' starts a new segment, and empty segments are kept: "a//b" gives "a", "", "b", and "/x"
// gives "", "x". A pattern and a path agree on segment count only when their slashes line up
// exactly.
std::vector<std::string> Split(const std::string &text)
{
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == '/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// A bracket expression at pattern[at] ('[' there): whether c is in it, and where it ends (one past
// ']'); no end when the bracket never closes, which makes the '[' an ordinary character.
std::optional<std::size_t> MatchBracket(const std::string &pattern, std::size_t at, char c, bool &matched)
{
    std::size_t i = at + 1;
    bool negated = false;
    if (i < pattern.size() && pattern[i] == '!') {
        negated = true;
        ++i;
    }
    // A ']' right after "[" or "[!" is a member, not the end: "[]a]" holds ']' and 'a'.
    const std::size_t first = i;
    bool in = false;
    while (i < pattern.size() && (pattern[i] != ']' || i == first)) {
        // A range needs a character after '-' other than ']': "[a-]" holds 'a' and '-' as plain
        // characters.
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            in = in || (pattern[i] <= c && c <= pattern[i + 2]);
            i += 3;
        } else {
            in = in || pattern[i] == c;
            ++i;
        }
    }
    if (i >= pattern.size())
        return std::nullopt;
    // negated flips the result: "[!a]" against 'b' leaves in false, so matched is true.
    matched = in != negated;
    return i + 1;
}

// Shell-style match of one segment, with backtracking over the last '*' only: enough for any
// pattern, as a later '*' can always take over what an earlier one would have matched.
bool MatchSegment(const std::string &pattern, const std::string &text)
{
    std::size_t p = 0, t = 0;
    // starP is the pattern position just after the latest '*', and starT is the text position that
    // star began covering. Both stay empty until a '*' is seen, and without one any mismatch fails
    // the segment.
    std::optional<std::size_t> starP, starT;
    while (t < text.size()) {
        bool advanced = false;
        if (p < pattern.size()) {
            const char pc = pattern[p];
            if (pc == '*') {
                starP = ++p;
                starT = t;
                continue;
            }
            if (pc == '?') {
                ++p;
                ++t;
                advanced = true;
            } else if (pc == '[') {
                bool matched = false;
                if (const std::optional<std::size_t> end = MatchBracket(pattern, p, text[t], matched)) {
                    if (matched) {
                        p = *end;
                        ++t;
                        advanced = true;
                    }
                } else if (text[t] == '[') {
                    ++p;
                    ++t;
                    advanced = true;
                }
            } else if (pc == text[t]) {
                ++p;
                ++t;
                advanced = true;
            }
        }
        if (advanced)
            continue;
        if (!starP)
            return false;
        // The star takes one more character and the rest is retried. Example: "*.bin" against
        // "a.bin": '.' fails on 'a', so p returns to 1 and t moves to 1, and ".bin" then matches
        // the rest.
        p = *starP;
        t = ++*starT;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool IsDelegated(const TTufDelegatedRole &role, const std::string &targetPath)
{
    // Paths are consulted first. A role that lists neither paths nor hash prefixes is handed no
    // target.
    if (role.Paths) {
        for (const std::string &pattern : *role.Paths)
            if (TufPathMatches(pattern, targetPath))
                return true;
        return false;
    }
    if (role.PathHashPrefixes) {
        const std::string digest = TufDigestHex("sha256", QByteArray::fromStdString(targetPath)).toStdString();
        for (const std::string &prefix : *role.PathHashPrefixes)
            if (digest.starts_with(prefix))
                return true;
    }
    return false;
}

} // namespace

bool TufPathMatches(const std::string &pattern, const std::string &targetPath)
{
    const std::vector<std::string> patterns = Split(pattern);
    const std::vector<std::string> segments = Split(targetPath);
    if (patterns.size() != segments.size())
        return false;
    for (std::size_t i = 0; i < patterns.size(); ++i)
        if (!MatchSegment(patterns[i], segments[i]))
            return false;
    return true;
}

std::string TufHashBinName(const std::string &prefix, int bitLength, const std::string &targetPath)
{
    // Reads the first four digest bytes big-endian; the quint8 casts keep a byte of 0x80 or more
    // from sign-extending into the upper bits. Example: bitLength 8 and a digest starting ab 12 cd
    // 34 give first 0xab12cd34, bin 0xab, name "prefix-ab".
    const QByteArray digest
        = QByteArray::fromHex(TufDigestHex("sha256", QByteArray::fromStdString(targetPath)).toLatin1());
    const quint32 first = (quint32(quint8(digest[0])) << 24) | (quint32(quint8(digest[1])) << 16)
        | (quint32(quint8(digest[2])) << 8) | quint32(quint8(digest[3]));
    return TufHashBinRoleName(prefix, bitLength, bitLength >= 32 ? first : first >> (32 - bitLength));
}

std::string TufHashBinRoleName(const std::string &prefix, int bitLength, quint32 bin)
{
    // Computed in 64 bits so that bitLength 32 does not shift past a 32-bit type. The digit count
    // follows the last bin: bitLength 4 gives f, one digit; bitLength 5 gives 1f, two digits, so
    // bin 3 is written "03".
    const quint64 lastBin = (quint64(1) << bitLength) - 1;
    const int digits = int(QString::number(lastBin, 16).size());
    return prefix + '-' + QStringLiteral("%1").arg(bin, digits, 16, QLatin1Char('0')).toStdString();
}

std::vector<TTufChildRole> TufRolesForTarget(const TTufDelegations &delegations, const std::string &targetPath)
{
    std::vector<TTufChildRole> children;
    if (delegations.Succinct) {
        const TTufSuccinctRoles &bins = *delegations.Succinct;
        // A hash bin is always marked terminating, so TufFindTarget drops every other pending role
        // once it reaches one.
        children.push_back({TufHashBinName(bins.NamePrefix, bins.BitLength, targetPath), bins.Entry, true});
        return children;
    }
    for (const TTufDelegatedRole &role : delegations.Roles)
        if (IsDelegated(role, targetPath))
            children.push_back({role.Name, role.Entry, role.Terminating});
    return children;
}

QString TufQuote(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

QString TufQuotePath(const QString &path)
{
    QStringList segments = path.split(u'/');
    for (QString &segment : segments)
        segment = TufQuote(segment);
    return segments.join(u'/');
}

std::optional<TTufTarget> TufFindTarget(const TTufMetadata &topTargets, const QString &targetPath,
                                        const TTufRoleLoader &load)
{
    const std::string path = targetPath.toStdString();
    // Each entry: the role to visit and the metadata that delegated it (null for the top level).
    struct TVisit
    {
        TTufChildRole Role;
        const TTufMetadata *Delegator = nullptr;
    };
    // The search starts at the top-level role. Its null delegator makes the loop use topTargets
    // instead of calling load.
    std::vector<TVisit> stack = {{{"targets", {}, false}, nullptr}};
    std::set<std::string> visited;
    int budget = TufMaxDelegationsVisited;
    while (!stack.empty() && budget > 0) {
        const TVisit visit = stack.back();
        stack.pop_back();
        if (visited.contains(visit.Role.Name))
            continue;
        // Children keep a pointer to this metadata as their delegator, so what load returns must
        // stay valid for the whole search. An exception from load ends the search.
        const TTufMetadata &role = visit.Delegator ? load(visit.Role, *visit.Delegator) : topTargets;
        visited.insert(visit.Role.Name);
        --budget;
        if (const auto found = role.Targets.find(targetPath); found != role.Targets.end())
            return found->second;
        if (!role.Delegations)
            continue;
        std::vector<TVisit> children;
        for (TTufChildRole &child : TufRolesForTarget(*role.Delegations, path)) {
            const bool terminating = child.Terminating;
            children.push_back({std::move(child), &role});
            // A terminating child empties the stack of every pending role and stops the adding of
            // later siblings. Children listed before it in this role stay.
            if (terminating) {
                stack.clear();
                break;
            }
        }
        // Pushed in reverse so that the first-listed child is popped next: children A, B, C leave
        // the stack ending C, B, A.
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return std::nullopt;
}

} // namespace tessaro

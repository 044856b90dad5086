#pragma once

// Which targets role may speak for a target path: the patterns and hash prefixes of delegations,
// hash bins, and the search through a graph of delegations.

#include "trust/tufmetadata.h"

#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaro {

// The most targets roles one lookup visits, the top-level one included.
inline constexpr int TufMaxDelegationsVisited = 32;

// Whether targetPath matches a delegation's pattern: both split at '/', the same number of
// segments, each matched shell-style ('*' any run of characters, '?' one, [abc], [a-z], [!abc]),
// so no wildcard crosses a '/'.
bool TufPathMatches(const std::string &pattern, const std::string &targetPath);

// A role a delegation hands targetPath to.
struct TTufChildRole
{
    std::string Name;
    TTufRoleEntry Entry;
    bool Terminating = false;
};

// The roles delegations hands targetPath to, in the order they are listed: by their paths or
// hash prefixes, or the one hash bin the path's SHA-256 falls into (bins end the search).
std::vector<TTufChildRole> TufRolesForTarget(const TTufDelegations &delegations, const std::string &targetPath);

// The hash bin of targetPath: its SHA-256's first 32 bits, their top bitLength bits as the bin
// number, "prefix-" and the number in lower-case hex of as many digits as the last bin's.
std::string TufHashBinName(const std::string &prefix, int bitLength, const std::string &targetPath);
// The name of bin number bin of 2^bitLength.
std::string TufHashBinRoleName(const std::string &prefix, int bitLength, quint32 bin);

// text with every byte other than ASCII letters, digits and "_.-~" written as %XX, '/' too: a role
// name made fit for a file name and a URL.
QString TufQuote(const QString &text);
// A target path made fit for a URL: each segment quoted, the '/' between them kept.
QString TufQuotePath(const QString &path);

// The pre-order depth-first search for targetPath from the top-level targets metadata: each
// role's own targets first, then the roles it delegates the path to, in order; a terminating
// delegation drops every role not yet visited but its own; a role already visited is skipped;
// at most TufMaxDelegationsVisited roles. load gives the verified metadata of a child role as
// reached from delegator (it verifies the child against that delegator's delegation) and
// raises when it cannot. Returns the target's entry, or nothing when no visited role lists it.
using TTufRoleLoader = std::function<const TTufMetadata &(const TTufChildRole &child, const TTufMetadata &delegator)>;
std::optional<TTufTarget> TufFindTarget(const TTufMetadata &topTargets, const QString &targetPath,
                                        const TTufRoleLoader &load);

} // namespace tessaro

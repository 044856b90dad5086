#pragma once

// The trusted state kept between runs, and why it may be believed: its folder is the user's alone,
// and every root it holds is reached from the configured root, one signed step at a time. A state
// that anyone else could have written, or whose roots the configured root never vouched for, is
// refused: it would let someone other than the maker decide what firmware is genuine.

#include "trust/tufmetadata.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace tessaro {

// Raises ETrustError StateDamaged naming the folder unless folder and each of its parents up to
// and including dataFolder is a real folder (no symbolic link), owned by this user and writable
// by nobody else. Missing ones are created for the user alone (0700).
void CheckTrustStateFolder(const QString &folder, const QString &dataFolder);

// The stored copy of root version N: "N.root.json".
QString StoredRootName(int version);

struct TRootChain
{
    TTufMetadata Root; // the newest root the chain reaches
    QByteArray Text; // its file as signed
    // The stored "root.json" when it is older than the configured root (a program update brought
    // a newer one): its keys tell what the newer root no longer vouches for.
    std::optional<TTufMetadata> Outdated;
};

// Follows the roots stored in folder from configured (already checked as signed by itself):
// "N.root.json" for N = configured's version + 1, + 2, ... each signed by the threshold of the
// one before and by its own, and of version N. Raises ETrustError StateDamaged naming the file and
// the folder when a stored root breaks the chain: one not signed by its predecessor, one beyond a
// gap, or a "root.json" of the chain's versions that is not the chain's root of that version.
TRootChain TrustedRootChain(const TTufMetadata &configured, const QByteArray &configuredText, const QString &folder);

} // namespace tessaro

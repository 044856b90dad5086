#pragma once

// A repository in TUF's format built in memory with our own signer, served by an in-memory
// fetcher: the trust tests publish, tamper with and replay its files.
#include "trust/tufrepository.h"
#include "trust/tufsigning.h"

#include <QDateTime>
#include <QFile>
#include <map>
#include <vector>

namespace tessaro::test {

// Serves a map of files; a body longer than asked is cut one byte after the bound, as the
// program's fetchers do.
class TMemoryFetcher : public ITufFetcher
{
public:
    std::map<QString, QByteArray> Files;
    std::vector<QString> Asked;

    std::optional<QByteArray> Fetch(const QString &path, qint64 maxLength) override
    {
        Asked.push_back(path);
        const auto it = Files.find(path);
        if (it == Files.end())
            return std::nullopt;
        return it->second.left(maxLength + 1);
    }
};

// Whether the file at path may be read and written by its owner and nobody else.
inline bool OwnerAlone(const QString &path)
{
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther | QFileDevice::ExeOwner;
    const QFileDevice::Permissions permissions = QFile::permissions(path);
    return permissions.testFlag(QFileDevice::ReadOwner) && permissions.testFlag(QFileDevice::WriteOwner)
        && !(permissions & others);
}

// The moment every trust test runs at.
inline QDateTime TestNow()
{
    return QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);
}

class TTestRepository
{
public:
    std::map<QString, std::vector<TTufSigningKey>> Keys; // role -> its keys in the root
    std::map<QString, int> Thresholds; // role -> threshold (1 when absent)
    std::map<QString, std::vector<TTufSigningKey>> Signers; // role -> who signs its files, when not its keys
    bool Consistent = false;
    int RootVersion = 1;
    int TimestampVersion = 0, SnapshotVersion = 0, TargetsVersion = 0;
    // Days from TestNow() each role's next file expires in.
    std::map<QString, int> ExpiresDays = {{QStringLiteral("root"), 365},
                                          {QStringLiteral("timestamp"), 1},
                                          {QStringLiteral("snapshot"), 7},
                                          {QStringLiteral("targets"), 90}};
    std::vector<TTufTarget> Targets;
    nlohmann::json Delegations; // written into targets when not null
    // Delegated targets roles: their "signed" objects (version, expiry and targets of their own)
    // and who signs them; each Publish signs them into metadata/NAME.json (quoted) and lists
    // them in the snapshot.
    struct TDelegated
    {
        nlohmann::json Signed;
        std::vector<TTufSigningKey> Signers;
    };
    std::map<QString, TDelegated> Delegated;
    TMemoryFetcher Server;

    TTestRepository()
    {
        for (const QString &role : TufTopLevelRoles)
            Keys[role] = {GenerateEd25519Key()};
        Targets = {DescribeTufTarget(QStringLiteral("firmwareinfo.txt"), "catalogue")};
        PublishRoot(Keys[QStringLiteral("root")]);
    }

    QDateTime Expires(const QString &role) const { return TestNow().addDays(ExpiresDays.at(role)); }

    nlohmann::json RootSigned() const
    {
        std::map<QString, TTufRoleKeys> roles;
        for (const QString &role : TufTopLevelRoles) {
            TTufRoleKeys entry;
            for (const TTufSigningKey &key : Keys.at(role))
                entry.Keys.push_back(key.Public);
            entry.Threshold = Thresholds.contains(role) ? Thresholds.at(role) : 1;
            roles[role] = entry;
        }
        return MakeTufRoot(RootVersion, Expires(QStringLiteral("root")), Consistent, roles);
    }

    // The current root, as N.root.json and root.json, signed by signers.
    QByteArray PublishRoot(const std::vector<TTufSigningKey> &signers)
    {
        const QByteArray text = SignTufMetadata(RootSigned(), signers);
        Server.Files[QStringLiteral("metadata/%1.root.json").arg(RootVersion)] = text;
        Server.Files[QStringLiteral("metadata/root.json")] = text;
        return text;
    }
    QByteArray InitialRoot() const { return Server.Files.at(QStringLiteral("metadata/1.root.json")); }

    QByteArray Sign(const QString &role, const nlohmann::json &signedPart) const
    {
        return SignTufMetadata(signedPart, Signers.contains(role) ? Signers.at(role) : Keys.at(role));
    }

    QString MetaName(const QString &role, int version) const
    {
        return Consistent ? QStringLiteral("metadata/%1.%2.json").arg(version).arg(role)
                          : QStringLiteral("metadata/%1.json").arg(role);
    }

    // Targets, snapshot and timestamp, each one version up; the meta entries carry lengths and
    // hashes when withLengths.
    void Publish(bool withLengths = true)
    {
        ++TargetsVersion;
        ++SnapshotVersion;
        ++TimestampVersion;
        nlohmann::json targets = MakeTufTargets(TargetsVersion, Expires(QStringLiteral("targets")), Targets);
        if (!Delegations.is_null())
            targets["delegations"] = Delegations;
        const QByteArray targetsText = Sign(QStringLiteral("targets"), targets);
        nlohmann::json snapshot
            = MakeTufSnapshot(SnapshotVersion, Expires(QStringLiteral("snapshot")),
                              MakeTufMetaEntry(TargetsVersion, withLengths ? &targetsText : nullptr));
        for (const auto &[name, role] : Delegated) {
            const QByteArray text = SignTufMetadata(role.Signed, role.Signers);
            const int version = role.Signed["version"].get<int>();
            snapshot["meta"][(name + QStringLiteral(".json")).toStdString()]
                = MakeTufMetaEntry(version, withLengths ? &text : nullptr);
            Server.Files[MetaName(QString::fromLatin1(name.toUtf8().toPercentEncoding()), version)] = text;
        }
        const QByteArray snapshotText = Sign(QStringLiteral("snapshot"), snapshot);
        const QByteArray timestampText
            = Sign(QStringLiteral("timestamp"),
                   MakeTufTimestamp(TimestampVersion, Expires(QStringLiteral("timestamp")),
                                    MakeTufMetaEntry(SnapshotVersion, withLengths ? &snapshotText : nullptr)));
        Server.Files[MetaName(QStringLiteral("targets"), TargetsVersion)] = targetsText;
        Server.Files[MetaName(QStringLiteral("snapshot"), SnapshotVersion)] = snapshotText;
        Server.Files[QStringLiteral("metadata/timestamp.json")] = timestampText;
    }
};

} // namespace tessaro::test

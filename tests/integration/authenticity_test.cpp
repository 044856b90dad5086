// The maker's signatures from the outside in: tessaro-cli runs as a process on a virtual register
// against the loopback test server, with signed repositories made by tessaro-pack repo and by an
// independent TUF implementation (node with @tufjs/models, tests/interop), and one that
// tessaro-pack signs is verified by that implementation's client (tuf-js).
#include "app/updatehistory.h"
#include "casename.h"
#include "clifixture.h"
#include "device/virtual/statestore.h"
#include "device/virtual/virtualdevices.h"
#include "fakeui.h"
#include "package/packagecache.h"
#include "programrun.h"
#include "testenv.h"
#include "testfiles.h"
#include "testserver.h"
#include "trust/tufrepository.h"
#include "trust/tufsigning.h"
#include "util/jsonread.h"
#include "util/jsonwriter.h"
#include "util/programpaths.h"
#include "util/settings.h"
#include "util/sha256.h"
#include "virtualdevice.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace tessaro::test {
namespace {

constexpr const char *DeviceId = "kkt1";

// node and the pinned modules of tests/interop; an empty text when both are there.
QString InteropMissing()
{
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
        return QStringLiteral("node is not installed: run scripts/install-deps (scripts/test runs it)");
    for (const char *module : {"tuf-js", "@tufjs/models", "@tufjs/canonical-json"}) {
        if (!QFileInfo::exists(QStringLiteral(TESSARO_INTEROP_DIR "/node_modules/") + QLatin1String(module)))
            return QStringLiteral("the node module %1 is missing from tests/interop: run scripts/install-deps "
                                  "(scripts/test runs it)")
                .arg(QLatin1String(module));
    }
    return {};
}

TProgramRun Node(const QString &script, const QStringList &args)
{
    return RunProgram(QStandardPaths::findExecutable(QStringLiteral("node")),
                      QStringList {QStringLiteral(TESSARO_INTEROP_DIR "/") + script} + args);
}

nlohmann::json ReadMetadata(const QString &path)
{
    return ReadPlainJson(ReadAll(path), TInputBound(qint64(16) << 20));
}

void WriteMetadata(const QString &path, const nlohmann::json &metadata)
{
    WriteFile(path, QByteArray::fromStdString(WriteJson(TJson(metadata), TJsonForm::Utf8)));
}

// Who made the repository.
enum class TMaker { Pack, Node };

// The attacks of the table below work through the fixture's members, so they are public.
class Authenticity : public CliFixture<>
{
public:
    QString Work, Www, Keys;
    TTestServer Server;
    TMaker Maker = TMaker::Pack;
    QStringList NodeOptions; // what make-repo.mjs is given besides the folders
    QString SignedCatalogue; // the SHA-256 of the catalogue as last published

    void SetUp() override
    {
        CliFixture::SetUp();
        Work = NewTempDir(QStringLiteral("authenticity"));
        Www = Work + QStringLiteral("/www/firmware");
        Keys = Work + QStringLiteral("/keys");
        QDir().mkpath(Www);
        Emu({QStringLiteral("create"), DeviceId});
        BuildPackage(Www + QStringLiteral("/pkg.zip"), 106);
        ASSERT_TRUE(Server.Start({QStringLiteral("--root"), Work + QStringLiteral("/www")}))
            << Server.Error().toStdString();
        WriteFile(Www + QStringLiteral("/firmwareinfo.txt"),
                  "ver2\r\nheader\r\nBootloader\r\n" + PackageUrl().toUtf8() + "\r\n#\r\n");
    }

    void TearDown() override
    {
        Server.Stop();
        CliFixture::TearDown();
    }

    int Bootloader() const
    {
        virt::TVirtualStore store(virt::VirtualStatePath(QString::fromLatin1(DeviceId)));
        const virt::TVirtualState *state = store.Peek();
        return state ? state->Bootloader : -1;
    }

    // The register back on bootloader 105, so the run has something to flash.
    void FreshDevice()
    {
        Emu({QStringLiteral("create"), DeviceId, QStringLiteral("--force"), QStringLiteral("--no-register")});
    }

    // The register already on 106: a run verifies, reads the package and flashes nothing, which is
    // all a run before an attack needs.
    void UpToDateDevice()
    {
        Emu({QStringLiteral("create"), DeviceId, QStringLiteral("--force"), QStringLiteral("--no-register"),
             QStringLiteral("--bootloader"), QStringLiteral("106")});
    }

    // A verified run on an up-to-date register, then the register back on 105 for the next run.
    void VerifiedRunBefore()
    {
        UpToDateDevice();
        ExpectVerified(Update());
        FreshDevice();
    }

    // A bootloader update 105 -> bootloader, made by tessaro-pack build.
    void BuildPackage(const QString &zip, int bootloader)
    {
        const QString source = NewTempDir(QStringLiteral("package"));
        Emu({QStringLiteral("image"), source + QStringLiteral("/boot.bin"), QStringLiteral("--bootloader"),
             QString::number(bootloader)});
        WriteFile(source + QStringLiteral("/rules.json"),
                  QStringLiteral(
                      R"({"RULES":[{"level":1,"bootloader":105,"file":"boot.bin","blver":%1,"info":"Bootloader %1"}]})")
                      .arg(bootloader)
                      .toUtf8());
        const TProgramRun pack
            = RunProgram(ToolPath(QStringLiteral("tessaro-pack")), {QStringLiteral("build"), source, zip});
        ASSERT_EQ(pack.Exit, 0) << pack.Out.toStdString();
    }

    QString CatalogueUrl() const { return Server.Url(QStringLiteral("/firmware/firmwareinfo.txt")); }
    // Where the program keeps what it verified of this server's repository.
    QString StateFolder() const { return TrustStateFolder(UserDataFolder(), Server.Url(QStringLiteral("/firmware/"))); }

    // The server again on the same address, answering as extra says.
    void RestartServer(const QStringList &extra)
    {
        const QString port = QString::number(QUrl(Server.Address()).port());
        Server.Stop();
        ASSERT_TRUE(Server.Start(
            QStringList {QStringLiteral("--root"), Work + QStringLiteral("/www"), QStringLiteral("--port"), port}
            + extra))
            << Server.Error().toStdString();
    }
    QString PackageUrl() const { return Server.Url(QStringLiteral("/firmware/pkg.zip")); }
    QString Metadata() const { return Www + QStringLiteral("/metadata"); }
    // The root the program is configured with: the maker's first, copied when it was handed out
    // (the maker's own copy moves on with each rotation).
    QString RootFile() const { return Work + QStringLiteral("/configured-root.json"); }

    // The maker's side: a first publish makes the keys and root version 1.
    void Publish()
    {
        const QString &keyDir = Keys;
        if (Maker == TMaker::Pack) {
            if (!QFileInfo::exists(keyDir + QStringLiteral("/root.json"))) {
                const TProgramRun init = RunProgram(ToolPath(QStringLiteral("tessaro-pack")),
                                                    {QStringLiteral("repo"), QStringLiteral("init"), keyDir});
                ASSERT_EQ(init.Exit, 0) << init.Out.toStdString();
            }
            const TProgramRun publish = RunProgram(ToolPath(QStringLiteral("tessaro-pack")),
                                                   {QStringLiteral("repo"), QStringLiteral("publish"), keyDir, Www});
            ASSERT_EQ(publish.Exit, 0) << publish.Out.toStdString();
        } else {
            const TProgramRun made
                = Node(QStringLiteral("make-repo.mjs"),
                       QStringList {QStringLiteral("--keys"), keyDir, QStringLiteral("--www"), Www} + NodeOptions);
            ASSERT_EQ(made.Exit, 0) << made.Out.toStdString();
        }
        SignedCatalogue = Sha256Hex(ReadAll(Www + QStringLiteral("/firmwareinfo.txt")));
        if (!QFileInfo::exists(RootFile())) {
            ASSERT_TRUE(QFile::copy(Keys + QStringLiteral("/root.json"), RootFile()));
        }
    }

    // A new root key and root version signed by the old and the new keys, then a publish.
    void RotateRoot()
    {
        if (Maker == TMaker::Pack) {
            const TProgramRun rotate = RunProgram(ToolPath(QStringLiteral("tessaro-pack")),
                                                  {QStringLiteral("repo"), QStringLiteral("rotate"), Keys});
            ASSERT_EQ(rotate.Exit, 0) << rotate.Out.toStdString();
            Publish();
        } else {
            const TProgramRun made
                = Node(QStringLiteral("make-repo.mjs"),
                       {QStringLiteral("--keys"), Keys, QStringLiteral("--www"), Www, QStringLiteral("--rotate-root")});
            ASSERT_EQ(made.Exit, 0) << made.Out.toStdString();
        }
    }

    // The private key of a role, whichever maker wrote it.
    TTufSigningKey RoleKey(const QString &role) const
    {
        const nlohmann::json root = ReadMetadata(Metadata() + QStringLiteral("/root.json"));
        const std::string id = root["signed"]["roles"][role.toStdString()]["keyids"][0].get<std::string>();
        QDirIterator files(Keys, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString file = files.next();
            try {
                const TTufSigningKey key = ReadTufKeyFile(file);
                if (key.KeyId().toStdString() == id)
                    return key;
            } catch (const Exception &) {
                // Not a key file (the root, a note).
            }
        }
        ADD_FAILURE() << "no key file for " << role.toStdString() << " in " << Keys.toStdString();
        return {};
    }

    // Every file of role in metadata/: "timestamp.json", and "N.snapshot.json" beside "snapshot.json".
    QStringList RoleFiles(const QString &role) const
    {
        QStringList files;
        for (const QString &name : QDir(Metadata()).entryList(QDir::Files)) {
            if (name == role + QStringLiteral(".json")
                || name.endsWith(QLatin1Char('.') + role + QStringLiteral(".json")))
                files.append(Metadata() + QLatin1Char('/') + name);
        }
        return files;
    }

    // Signs a changed role anew with its own key (keys: others instead), into every file of it.
    QByteArray Resign(const QString &role, const std::function<void(nlohmann::json &)> &change,
                      std::vector<TTufSigningKey> keys = {})
    {
        nlohmann::json metadata = ReadMetadata(Metadata() + QLatin1Char('/') + role + QStringLiteral(".json"));
        nlohmann::json signedPart = metadata["signed"];
        change(signedPart);
        if (keys.empty())
            keys.push_back(RoleKey(role));
        const QByteArray bytes = SignTufMetadata(signedPart, keys);
        for (const QString &file : RoleFiles(role))
            WriteFile(file, bytes);
        if (role != QStringLiteral("timestamp"))
            WriteFile(Metadata() + QStringLiteral("/%1.%2.json").arg(signedPart["version"].get<int>()).arg(role),
                      bytes);
        return bytes;
    }

    // A new timestamp naming this snapshot (its bytes, or only its version when bytes is empty).
    void ResignTimestamp(int snapshotVersion, const QByteArray &snapshot = {})
    {
        Resign(QStringLiteral("timestamp"), [&](nlohmann::json &s) {
            s["version"] = s["version"].get<int>() + 1;
            nlohmann::json entry = {{"version", snapshotVersion}};
            if (!snapshot.isEmpty()) {
                entry["length"] = snapshot.size();
                entry["hashes"] = {{"sha256", Sha256Hex(snapshot).toStdString()}};
            }
            s["meta"] = {{"snapshot.json", entry}};
        });
    }

    TProgramRun Run(const QStringList &args) const
    {
        return RunCli(args
                      + QStringList {QStringLiteral("--device"), QStringLiteral("0"), QStringLiteral("--yes"),
                                     QStringLiteral("--nolog"), QStringLiteral("--json")});
    }

    TProgramRun Update(const QStringList &extra = {})
    {
        return Run(QStringList {QStringLiteral("--trust-root"), RootFile(), QStringLiteral("--catalogue"),
                                CatalogueUrl(), QStringLiteral("--package"), QStringLiteral("1")}
                   + extra);
    }

    // What the package cache holds: each address with the digest of its content.
    static std::set<std::pair<QString, QString>> CacheContent()
    {
        std::set<std::pair<QString, QString>> content;
        TPackageCache cache(DefaultCacheFolder(), DefaultCacheMaxBytes, Ui());
        for (const TCacheEntry &entry : cache.Entries())
            content.insert({entry.Url, entry.Sha256});
        return content;
    }

    // The "authenticity" the run's JSON outcome event carried.
    static QString OutcomeAuthenticity(const TProgramRun &run)
    {
        for (const QString &line : run.Out.split(u'\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
            if (o.value(QStringLiteral("event")).toString() == QStringLiteral("check-ended"))
                return o.value(QStringLiteral("authenticity")).toString();
        }
        return QStringLiteral("<no check-ended event>");
    }

    static QString LastHistoryAuthenticity()
    {
        const QList<QByteArray> lines = ReadAll(HistoryFilePath()).trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object().value(QStringLiteral("authenticity")).toString();
    }

    void ExpectVerified(const TProgramRun &run)
    {
        EXPECT_EQ(run.Exit, 0) << run.Out.toStdString();
        EXPECT_EQ(Bootloader(), 106);
        EXPECT_EQ(run.Out.count(QStringLiteral("Подлинность пакета проверена")), 1) << run.Out.toStdString();
        EXPECT_EQ(OutcomeAuthenticity(run), QStringLiteral("verified"));
        EXPECT_EQ(LastHistoryAuthenticity(), QStringLiteral("verified"));
    }

    // The run refused, saying why, and flashed nothing.
    void ExpectRefused(const TProgramRun &run, const QString &says)
    {
        EXPECT_EQ(run.Exit, 11) << run.Out.toStdString();
        EXPECT_TRUE(run.Out.contains(says)) << says.toStdString() << "\n" << run.Out.toStdString();
        EXPECT_FALSE(run.Out.contains(QStringLiteral("Подлинность пакета проверена"))) << run.Out.toStdString();
        EXPECT_EQ(Bootloader(), 105);
    }
};

// One row: what is done to the repository after a first publish, and what the run then says.
struct TCase
{
    const char *Name;
    std::function<void(Authenticity &)> Attack; // may run the program once first, as a user would
    QString Says; // empty: the update is verified and goes through
};

struct TRow
{
    std::string Name;
    TCase Case;
    TMaker Maker;
};

// The attacks. A run before the attack (Good) both shows the repository was sound and leaves
// trusted state and cached copies that the attack then tries to get past.
const TCase Cases[] = {
    {"good run", [](Authenticity &) {}, {}},
    {"root rotated right", [](Authenticity &t) { t.RotateRoot(); }, {}},
    {"package replaced on the server",
     [](Authenticity &t) {
         t.VerifiedRunBefore();
         QByteArray bytes = ReadAll(t.Www + QStringLiteral("/pkg.zip"));
         bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
         WriteFile(t.Www + QStringLiteral("/pkg.zip"), bytes);
     },
     QStringLiteral("SHA-256 файла pkg.zip не совпадает с подписанными метаданными")},
    {"catalogue entry added",
     [](Authenticity &t) {
         t.VerifiedRunBefore();
         t.BuildPackage(t.Www + QStringLiteral("/evil.zip"), 107);
         WriteFile(t.Www + QStringLiteral("/firmwareinfo.txt"),
                   "ver2\r\nheader\r\nEvil\r\n" + t.Server.Url(QStringLiteral("/firmware/evil.zip")).toUtf8()
                       + "\r\n#\r\nBootloader\r\n" + t.PackageUrl().toUtf8() + "\r\n#\r\n");
     },
     QStringLiteral("Длина firmwareinfo.txt")},
    {"signed by an unknown key",
     [](Authenticity &t) { t.Resign(QStringLiteral("timestamp"), [](nlohmann::json &) {}, {GenerateEd25519Key()}); },
     QStringLiteral("роли timestamp (metadata/timestamp.json) подписаны ключом, которому эта роль не доверяет")},
    {"signatures below the threshold",
     [](Authenticity &t) {
         for (const QString &file : t.RoleFiles(QStringLiteral("timestamp"))) {
             nlohmann::json m = ReadMetadata(file);
             m["signatures"] = nlohmann::json::array();
             WriteMetadata(file, m);
         }
     },
     QStringLiteral("доверенными ключами, а нужно 1")},
    {"expired timestamp",
     [](Authenticity &t) {
         t.Resign(QStringLiteral("timestamp"), [](nlohmann::json &s) {
             s["expires"] = TufExpiresText(QDateTime::currentDateTimeUtc().addSecs(-3600)).toStdString();
         });
     },
     QStringLiteral("Срок действия метаданных роли timestamp")},
    {"older timestamp than seen",
     [](Authenticity &t) {
         const QString saved = t.Work + QStringLiteral("/metadata-1");
         ASSERT_EQ(RunProgram(QStringLiteral("cp"), {QStringLiteral("-a"), t.Metadata(), saved}).Exit, 0);
         t.Publish();
         t.VerifiedRunBefore();
         ASSERT_EQ(RunProgram(QStringLiteral("rm"), {QStringLiteral("-r"), t.Metadata()}).Exit, 0);
         ASSERT_EQ(RunProgram(QStringLiteral("cp"), {QStringLiteral("-a"), saved, t.Metadata()}).Exit, 0);
     },
     QStringLiteral("версии 1 старее уже проверенной версии 2")},
    {"older snapshot than seen",
     [](Authenticity &t) {
         t.Publish();
         t.VerifiedRunBefore();
         t.ResignTimestamp(1);
     },
     QStringLiteral("называют версию 1 роли snapshot, старее уже проверенной версии 2")},
    {"older targets than seen",
     [](Authenticity &t) {
         t.Publish();
         t.VerifiedRunBefore();
         int version = 0;
         const QByteArray snapshot = t.Resign(QStringLiteral("snapshot"), [&](nlohmann::json &s) {
             version = s["version"].get<int>() + 1;
             s["version"] = version;
             s["meta"] = {{"targets.json", {{"version", 1}}}};
         });
         t.ResignTimestamp(version, snapshot);
     },
     QStringLiteral("называют targets.json версии 1, старее уже проверенной версии 2")},
    {"snapshot and targets of different versions",
     [](Authenticity &t) {
         t.Publish();
         int version = 0;
         const QByteArray snapshot = t.Resign(QStringLiteral("snapshot"), [&](nlohmann::json &s) {
             version = s["version"].get<int>() + 1;
             s["version"] = version;
             s["meta"] = {{"targets.json", {{"version", 1}}}};
         });
         t.ResignTimestamp(version, snapshot);
         // Wherever the client looks for targets version 1, it finds version 2.
         const QByteArray targets = ReadAll(t.Metadata() + QStringLiteral("/targets.json"));
         for (const QString &file : t.RoleFiles(QStringLiteral("targets")))
             WriteFile(file, targets);
         WriteFile(t.Metadata() + QStringLiteral("/1.targets.json"), targets);
     },
     QStringLiteral("версии 2, а роль snapshot называет версию 1")},
    {"package longer than listed",
     [](Authenticity &t) {
         WriteFile(t.Www + QStringLiteral("/pkg.zip"),
                   ReadAll(t.Www + QStringLiteral("/pkg.zip")) + Pattern(64 * 1024));
     },
     QStringLiteral("байт, указанных в подписанных метаданных targets: загрузка остановлена")},
    {"metadata longer than listed",
     [](Authenticity &t) {
         for (const QString &file : t.RoleFiles(QStringLiteral("snapshot")))
             WriteFile(file, ReadAll(file) + QByteArray(4096, ' '));
     },
     QStringLiteral("snapshot.json длиннее допустимых")},
    {"rotation signed by the new key only",
     [](Authenticity &t) {
         const nlohmann::json first = ReadMetadata(t.RootFile());
         const nlohmann::json oldKeys = first["signed"]["roles"]["root"]["keyids"];
         t.RotateRoot();
         const nlohmann::json current = ReadMetadata(t.Metadata() + QStringLiteral("/root.json"));
         const int version = current["signed"]["version"].get<int>();
         for (const QString &file : {t.Metadata() + QStringLiteral("/root.json"),
                                     t.Metadata() + QStringLiteral("/%1.root.json").arg(version)}) {
             nlohmann::json m = ReadMetadata(file);
             nlohmann::json kept = nlohmann::json::array();
             for (const nlohmann::json &s : m["signatures"])
                 if (std::find(oldKeys.begin(), oldKeys.end(), s["keyid"]) == oldKeys.end())
                     kept.push_back(s);
             m["signatures"] = kept;
             WriteMetadata(file, m);
         }
     },
     QStringLiteral("роли root (metadata/2.root.json)")},
    {"metadata missing while a root is configured",
     [](Authenticity &t) {
         t.VerifiedRunBefore();
         ASSERT_EQ(RunProgram(QStringLiteral("rm"), {QStringLiteral("-r"), t.Metadata()}).Exit, 0);
     },
     QStringLiteral("Репозиторий не отдаёт метаданные роли timestamp")},
};

std::vector<TRow> Rows()
{
    std::vector<TRow> rows;
    for (const TCase &c : Cases) {
        rows.push_back({std::string(c.Name) + " pack", c, TMaker::Pack});
        rows.push_back({std::string(c.Name) + " node", c, TMaker::Node});
    }
    return rows;
}

// A row is named by its name alone in test output.
void PrintTo(const TRow &row, std::ostream *os)
{
    *os << row.Name;
}

class Attacks : public Authenticity, public ::testing::WithParamInterface<TRow>
{
};

} // namespace

TEST_P(Attacks, EndAsTheyShould)
{
    const TRow &row = GetParam();
    Maker = row.Maker;
    if (Maker == TMaker::Node) {
        const QString missing = InteropMissing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    }
    Publish();
    row.Case.Attack(*this);
    if (HasFatalFailure())
        return;

    const auto cached = CacheContent();
    const TProgramRun run = Update();
    if (row.Case.Says.isEmpty()) {
        ExpectVerified(run);
        return;
    }
    ExpectRefused(run, row.Case.Says);
    // Nothing new is kept, but for the catalogue as it was signed (a package refused after it).
    for (const auto &entry : CacheContent())
        EXPECT_TRUE(cached.count(entry) || entry == std::pair(CatalogueUrl(), SignedCatalogue))
            << "new in the cache: " << entry.first.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Repositories, Attacks, ::testing::ValuesIn(Rows()), CaseName<TRow>);

// Without the maker's key the update goes on as before and says it is unverified, once.
TEST_F(Authenticity, WithoutARootTheRunSaysItIsUnverified)
{
    const TProgramRun run
        = Run({QStringLiteral("--catalogue"), CatalogueUrl(), QStringLiteral("--package"), QStringLiteral("1")});
    EXPECT_EQ(run.Exit, 0) << run.Out.toStdString();
    EXPECT_EQ(Bootloader(), 106);
    EXPECT_EQ(run.Out.count(QStringLiteral("Подлинность пакета не проверена: ключ производителя не настроен.")), 1)
        << run.Out.toStdString();
    EXPECT_EQ(OutcomeAuthenticity(run), QStringLiteral("unverified"));
    EXPECT_EQ(LastHistoryAuthenticity(), QStringLiteral("unverified"));
}

// The same root from the setting instead of the option; a root file that cannot be read is
// refused, never taken as "no root".
TEST_F(Authenticity, TheSettingConfiguresTheRootAndAnUnreadableOneRefuses)
{
    Publish();
    OpenProgramRegistry()->setValue(QStringLiteral("Trust/RootFile"), RootFile());
    UpToDateDevice();
    const TProgramRun run
        = Run({QStringLiteral("--catalogue"), CatalogueUrl(), QStringLiteral("--package"), QStringLiteral("1")});
    ExpectVerified(run);

    FreshDevice();
    OpenProgramRegistry()->setValue(QStringLiteral("Trust/RootFile"), Work + QStringLiteral("/none.json"));
    const TProgramRun missing
        = Run({QStringLiteral("--catalogue"), CatalogueUrl(), QStringLiteral("--package"), QStringLiteral("1")});
    OpenProgramRegistry()->remove(QStringLiteral("Trust"));
    EXPECT_EQ(missing.Exit, 11) << missing.Out.toStdString();
    EXPECT_TRUE(missing.Out.contains(Work + QStringLiteral("/none.json"))) << missing.Out.toStdString();
    EXPECT_EQ(Bootloader(), 105);
}

// A copy of the repository on a stick verifies against the metadata beside its catalogue, with
// no server at all; a package changed on the stick is refused.
TEST_F(Authenticity, ACatalogueOnAStickVerifiesAgainstTheMetadataBesideIt)
{
    const QString missing = InteropMissing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    Server.Stop();
    const QString stick = Work + QStringLiteral("/stick");
    QDir().mkpath(stick + QStringLiteral("/firmware"));
    ASSERT_TRUE(QFile::copy(Www + QStringLiteral("/pkg.zip"), stick + QStringLiteral("/firmware/pkg.zip")));
    WriteFile(stick + QStringLiteral("/firmwareinfo.txt"), "ver2\r\nheader\r\nBootloader\r\nfirmware/pkg.zip\r\n#\r\n");
    Www = stick;
    Maker = TMaker::Node;
    Publish();
    const QStringList args {QStringLiteral("--trust-root"), RootFile(),
                            QStringLiteral("--catalogue"),  stick + QStringLiteral("/firmwareinfo.txt"),
                            QStringLiteral("--package"),    QStringLiteral("1")};
    UpToDateDevice();
    ExpectVerified(Run(args));

    FreshDevice();
    QByteArray bytes = ReadAll(stick + QStringLiteral("/firmware/pkg.zip"));
    bytes[100] = char(bytes[100] ^ 0x55);
    WriteFile(stick + QStringLiteral("/firmware/pkg.zip"), bytes);
    const TProgramRun changed = Run(args);
    EXPECT_EQ(changed.Exit, 11) << changed.Out.toStdString();
    EXPECT_TRUE(changed.Out.contains(QStringLiteral("SHA-256 файла firmware/pkg.zip"))) << changed.Out.toStdString();
    EXPECT_EQ(Bootloader(), 105);
}

// With the server out of reach the whole run is offline: catalogue and package only from the kept
// copies the stored signed metadata lists, one offline line, and "verified-offline" on record.
// Without a kept package nothing is flashed.
TEST_F(Authenticity, OfflineTheKeptCopyIsUsedAsTheStoredMetadataListsIt)
{
    Publish();
    VerifiedRunBefore();
    const QString catalogue = CatalogueUrl();
    const QString package = PackageUrl();
    Server.Stop();
    const QStringList offlineRun {QStringLiteral("--trust-root"), RootFile(),
                                  QStringLiteral("--catalogue"),  catalogue,
                                  QStringLiteral("--package"),    QStringLiteral("1")};

    const TProgramRun run = Run(offlineRun);
    EXPECT_EQ(run.Exit, 0) << run.Out.toStdString();
    EXPECT_EQ(Bootloader(), 106);
    EXPECT_EQ(OutcomeAuthenticity(run), QStringLiteral("verified-offline"));
    EXPECT_EQ(LastHistoryAuthenticity(), QStringLiteral("verified-offline"));
    // Once on the terminal (standard error); the JSON message event carries it too.
    const QStringList offline = run.Out.split(u'\n').filter(QStringLiteral("warning: Сервер недоступен"));
    ASSERT_EQ(offline.size(), 1) << run.Out.toStdString();
    EXPECT_TRUE(offline[0].contains(QStringLiteral("указанная в сохранённых подписанных метаданных (действительны до")))
        << run.Out.toStdString();

    FreshDevice();
    TPackageCache(DefaultCacheFolder(), DefaultCacheMaxBytes, Ui()).Remove(package);
    ExpectRefused(Run(offlineRun), QStringLiteral("проверенной сохранённой копии пакета"));
}

// A timestamp that arrives broken is an answer, not an unreachable server: the run ends, and neither
// the stored metadata nor the kept copies stand in for it.
TEST_F(Authenticity, ABrokenTimestampFromALiveServerEndsTheRun)
{
    Publish();
    VerifiedRunBefore();
    const QString timestampFile = Metadata() + QStringLiteral("/timestamp.json");
    const QByteArray timestamp = ReadAll(timestampFile);
    const struct
    {
        const char *Name;
        QStringList Server; // how the server answers
        std::function<QByteArray(QByteArray)> Change; // what it serves as timestamp.json
        QString Says;
    } cases[] = {
        {"cut short",
         {QStringLiteral("--truncate"), QStringLiteral("/firmware/metadata/timestamp.json=40")},
         {},
         QStringLiteral("ответ не получен целиком")},
        {"not JSON",
         {},
         [](QByteArray) { return QByteArray("<html>Service busy</html>"); },
         QStringLiteral("timestamp")},
        {"badly signed",
         {},
         [](QByteArray bytes) {
             nlohmann::json m = ReadPlainJson(bytes, TInputBound(qint64(1) << 20));
             std::string sig = m["signatures"][0]["sig"].get<std::string>();
             sig[0] = sig[0] == '0' ? '1' : '0';
             m["signatures"][0]["sig"] = sig;
             return QByteArray::fromStdString(WriteJson(TJson(m), TJsonForm::Utf8));
         },
         QStringLiteral("timestamp")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        RestartServer(c.Server);
        if (c.Change)
            WriteFile(timestampFile, c.Change(timestamp));
        const TProgramRun run = Update();
        WriteFile(timestampFile, timestamp);
        ExpectRefused(run, c.Says);
        EXPECT_FALSE(run.Out.contains(QStringLiteral("Сервер недоступен"))) << run.Out.toStdString();
    }
}

// Roots in the state folder that the configured root never signed are refused, even when the
// repository on the server is signed with them: only the configured root decides.
TEST_F(Authenticity, AStoredRootTheConfiguredRootNeverSignedIsRefused)
{
    Publish();
    const QString good = Work + QStringLiteral("/www-good");
    ASSERT_EQ(RunProgram(QStringLiteral("cp"), {QStringLiteral("-a"), Work + QStringLiteral("/www"), good}).Exit, 0);
    const struct
    {
        const char *Name;
        bool Rotated; // the other keys' root in a version 2 of its own
    } cases[] = {{"root.json replaced", false}, {"a version 2 of other keys added", true}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(
            RunProgram(QStringLiteral("rm"), {QStringLiteral("-rf"), Work + QStringLiteral("/www"), StateFolder()})
                .Exit,
            0);
        ASSERT_EQ(RunProgram(QStringLiteral("cp"), {QStringLiteral("-a"), good, Work + QStringLiteral("/www")}).Exit,
                  0);
        VerifiedRunBefore();

        // Someone else's keys sign a package of theirs, and their root takes the stored one's place.
        const QString other = Work + QStringLiteral("/other-keys-%1").arg(++n);
        BuildPackage(Www + QStringLiteral("/pkg.zip"), 107);
        const auto tool = [&](const QStringList &args) {
            const TProgramRun run = RunProgram(ToolPath(QStringLiteral("tessaro-pack")), args);
            ASSERT_EQ(run.Exit, 0) << run.Out.toStdString();
        };
        tool({QStringLiteral("repo"), QStringLiteral("init"), other});
        if (c.Rotated)
            tool({QStringLiteral("repo"), QStringLiteral("rotate"), other});
        tool({QStringLiteral("repo"), QStringLiteral("publish"), other, Www});
        for (const char *role : {"timestamp.json", "snapshot.json", "targets.json"})
            QFile::remove(StateFolder() + u'/' + QLatin1String(role));
        WriteFile(StateFolder() + QStringLiteral("/root.json"), ReadAll(other + QStringLiteral("/root.json")));
        if (c.Rotated)
            WriteFile(StateFolder() + QStringLiteral("/2.root.json"), ReadAll(other + QStringLiteral("/2.root.json")));

        const TProgramRun run = Update();
        ExpectRefused(run, QStringLiteral("не выводится из настроенного корневого ключа"));
    }
}

// The state is the user's alone (folders 0700, files 0600); a state folder, or a parent up to the
// data folder, that others could change or that is a link is refused by name.
TEST_F(Authenticity, AStateFolderOthersCouldChangeIsRefused)
{
    Publish();
    VerifiedRunBefore();
    const QString state = StateFolder();
    const QString trust = QFileInfo(state).path();
    EXPECT_EQ(FileMode(state), 0700u);
    EXPECT_EQ(FileMode(trust), 0700u);
    const QStringList stored = ListFiles(state);
    EXPECT_TRUE(stored.contains(QStringLiteral("targets.json"))) << stored.join(u' ').toStdString();
    for (const QString &name : stored)
        EXPECT_EQ(FileMode(state + u'/' + name), 0600u) << name.toStdString();

    const QString moved = state + QStringLiteral(".elsewhere");
    const struct
    {
        const char *Name;
        QString Named; // the folder the refusal names
        std::function<void()> Do, Undo;
    } cases[] = {
        {"group-writable state folder", state, [&] { QFile::setPermissions(state, QFileDevice::Permissions(0x7770)); },
         [&] {
             QFile::setPermissions(state, QFileDevice::Permissions(0x7700));
         }},
        {"world-writable parent", trust, [&] { QFile::setPermissions(trust, QFileDevice::Permissions(0x7777)); },
         [&] {
             QFile::setPermissions(trust, QFileDevice::Permissions(0x7700));
         }},
        {"state folder a symbolic link", state,
         [&] {
             ASSERT_TRUE(QDir().rename(state, moved));
             ASSERT_TRUE(QFile::link(moved, state));
         },
         [&] {
             ASSERT_TRUE(QFile::remove(state));
             ASSERT_TRUE(QDir().rename(moved, state));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        c.Do();
        const TProgramRun run = Update();
        c.Undo();
        ExpectRefused(run, QStringLiteral("Папка доверенного состояния %1 небезопасна").arg(c.Named));
    }
    // Put right, the same state verifies again.
    UpToDateDevice();
    ExpectVerified(Update());
}

// An empty or blank root is a usage error, never a quietly unverified run.
TEST_F(Authenticity, AnEmptyTrustRootIsAUsageError)
{
    Publish();
    for (const QString &root : {QString(), QStringLiteral("  ")}) {
        const TProgramRun run = Run({QStringLiteral("--trust-root"), root, QStringLiteral("--catalogue"),
                                     CatalogueUrl(), QStringLiteral("--package"), QStringLiteral("1")});
        EXPECT_EQ(run.Exit, 64) << run.Out.toStdString();
        EXPECT_TRUE(run.Out.contains(QStringLiteral("--trust-root"))) << run.Out.toStdString();
        EXPECT_EQ(Bootloader(), 105);
    }
}

// A package on disk is taken with a root configured only when the verified targets list it.
TEST_F(Authenticity, APackageFileMustBeListedInTheVerifiedTargets)
{
    Publish();
    const QString other = Work + QStringLiteral("/other.zip");
    BuildPackage(other, 107);
    const auto packageFile = [&](const QString &file) {
        return Run({QStringLiteral("--trust-root"), RootFile(), QStringLiteral("--catalogue"), CatalogueUrl(),
                    QStringLiteral("--package-file"), file});
    };

    // Nothing verified yet: refused, and the user is sent to the catalogue.
    const TProgramRun early = packageFile(Www + QStringLiteral("/pkg.zip"));
    EXPECT_EQ(early.Exit, 11) << early.Out.toStdString();
    EXPECT_TRUE(early.Out.contains(QStringLiteral("--catalogue"))) << early.Out.toStdString();
    EXPECT_EQ(Bootloader(), 105);

    VerifiedRunBefore();
    UpToDateDevice();
    ExpectVerified(packageFile(Www + QStringLiteral("/pkg.zip")));

    FreshDevice();
    const TProgramRun unlisted = packageFile(other);
    EXPECT_EQ(unlisted.Exit, 11) << unlisted.Out.toStdString();
    EXPECT_TRUE(unlisted.Out.contains(QStringLiteral("не указан в подписанных метаданных")))
        << unlisted.Out.toStdString();
    EXPECT_TRUE(unlisted.Out.contains(QStringLiteral("--catalogue"))) << unlisted.Out.toStdString();
    EXPECT_EQ(Bootloader(), 105);
}

// A repository whose targets role hands the packages to a delegated role, published as
// consistent snapshots: the package is fetched by its hash-prefixed name and flashed. A package
// listed only by a role the delegations do not give its path is refused.
TEST_F(Authenticity, DelegatedConsistentRepositoryFlashesAndAnUndelegatedSignerIsRefused)
{
    const QString missing = InteropMissing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    Maker = TMaker::Node;
    const QString layout = Work + QStringLiteral("/layout.json");
    NodeOptions = {QStringLiteral("--consistent"), QStringLiteral("--layout"), layout};
    WriteFile(layout, R"({"roles":[{"name":"packages","delegator":"targets","paths":["*.zip"]},
                                   {"name":"docs","delegator":"targets","paths":["docs/*"]}],
                          "owners":{"pkg.zip":"packages"}})");
    Publish();
    const TProgramRun run = Update();
    ExpectVerified(run);
    const QString sha = Sha256Hex(ReadAll(Www + QStringLiteral("/pkg.zip")));
    bool prefixed = false;
    for (const auto &[url, digest] : CacheContent())
        prefixed = prefixed || url.endsWith(QStringLiteral("/firmware/%1.pkg.zip").arg(sha));
    EXPECT_TRUE(prefixed) << "the package was not fetched by its hash-prefixed name";

    // The next publication lists the package under the docs role alone.
    FreshDevice();
    WriteFile(layout, R"({"roles":[{"name":"packages","delegator":"targets","paths":["*.zip"]},
                                   {"name":"docs","delegator":"targets","paths":["docs/*"]}],
                          "owners":{"pkg.zip":"docs"}})");
    Publish();
    const TProgramRun refused = Update();
    EXPECT_EQ(refused.Exit, 11) << refused.Out.toStdString();
    EXPECT_TRUE(refused.Out.contains(QStringLiteral("не указан в подписанных метаданных")))
        << refused.Out.toStdString();
    EXPECT_EQ(Bootloader(), 105);
}

// The other way: what tessaro-pack signs verifies in tuf-js's client, and a package changed
// after signing does not.
TEST_F(Authenticity, TufJsVerifiesWhatTessaroPackSigns)
{
    const QString missing = InteropMissing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    Publish();
    RotateRoot();
    const QString base = Server.Url(QStringLiteral("/firmware"));
    const TProgramRun good
        = Node(QStringLiteral("verify-repo.mjs"),
               {QStringLiteral("--root"), RootFile(), QStringLiteral("--url"), base, QStringLiteral("--dir"),
                NewTempDir(QStringLiteral("tufjs")), QStringLiteral("firmwareinfo.txt"), QStringLiteral("pkg.zip")});
    EXPECT_EQ(good.Exit, 0) << good.Out.toStdString();
    EXPECT_TRUE(good.Out.contains(QStringLiteral("verified pkg.zip"))) << good.Out.toStdString();

    QByteArray bytes = ReadAll(Www + QStringLiteral("/pkg.zip"));
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
    WriteFile(Www + QStringLiteral("/pkg.zip"), bytes);
    // With consistent snapshots tuf-js asks for the hash-prefixed name; change that copy too.
    for (const QString &name : QDir(Www).entryList({QStringLiteral("*.pkg.zip")}, QDir::Files))
        WriteFile(Www + QLatin1Char('/') + name, bytes);
    const TProgramRun bad
        = Node(QStringLiteral("verify-repo.mjs"),
               {QStringLiteral("--root"), RootFile(), QStringLiteral("--url"), base, QStringLiteral("--dir"),
                NewTempDir(QStringLiteral("tufjs")), QStringLiteral("pkg.zip")});
    EXPECT_EQ(bad.Exit, 1) << bad.Out.toStdString();
}

} // namespace tessaro::test

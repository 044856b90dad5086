/*
 * Guards and reads the folder that keeps root metadata accepted in earlier runs. On Unix,
 * CheckTrustStateFolder checks each folder from the data folder down to the state folder, creating
 * missing ones for the user alone, and raises ETrustError if any could be changed by someone else;
 * on Windows it does nothing. TrustedRootChain starts from the configured root and follows stored
 * "N.root.json" files one version at a time. Each is verified against the root before it and
 * against itself, and the newest root reached is returned with its text. A gap, an unreadable
 * file, or a "root.json" the chain never reached raises through BrokenChain.
 */
#include "trust/trustedstate.h"

#include "util/errors.h"
#include "util/fileio.h"
#include "util/jsonread.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <map>
#include <set>
#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tessaro {
namespace {

const QString RootRole = QStringLiteral("root");

// Every unsafe-folder case stops the update as StateDamaged; the message names the folder and the
// reason.
[[noreturn]] void Unsafe(const QString &folder, const QString &why)
{
    throw ETrustError(TTrustFailure::StateDamaged,
                      QStringLiteral("Папка доверенного состояния %1 небезопасна: %2. Подписи производителя "
                                     "нельзя проверять по тому, что мог изменить кто-то другой; обновление "
                                     "остановлено.")
                          .arg(QDir::toNativeSeparators(folder), why));
}

[[noreturn]] void BrokenChain(const QString &folder, const QString &file, const QString &why)
{
    throw ETrustError(TTrustFailure::StateDamaged,
                      QStringLiteral("Сохранённый корневой ключ %1 не выводится из настроенного корневого ключа: %2. "
                                     "Доверенное состояние в папке %3 не принимается. Если папку меняли не вы, "
                                     "проверьте компьютер; чтобы снова довериться только настроенному ключу, удалите "
                                     "эту папку.")
                          .arg(file, why, QDir::toNativeSeparators(folder)));
}

#ifdef Q_OS_UNIX
// One folder of the chain; created for the user alone when missing.
void CheckFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    // lstat does not follow links, so a symbolic link is seen as a link and rejected below instead
    // of being checked through its target.
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            Unsafe(path, QString::fromLocal8Bit(std::strerror(errno)));
        // EEXIST is accepted for a folder made between the two calls; the folder is then checked
        // like an existing one. The 0700 mode is further narrowed by the umask.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throw EInOutError(QStringLiteral("Cannot create folder \"%1\": %2")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        if (::lstat(native.constData(), &st) != 0)
            Unsafe(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (S_ISLNK(st.st_mode))
        Unsafe(path, QStringLiteral("это символическая ссылка"));
    if (!S_ISDIR(st.st_mode))
        Unsafe(path, QStringLiteral("это не папка"));
    // The owner must be the effective user, not merely the real one.
    if (st.st_uid != ::geteuid())
        Unsafe(path, QStringLiteral("она принадлежит другому пользователю (uid %1)").arg(st.st_uid));
    // The mode is printed in octal, e.g. a 0775 folder is reported as "775" and rejected for its
    // group write bit.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        Unsafe(path,
               QStringLiteral("в неё могут писать другие пользователи (права %1)")
                   .arg(QString::number(st.st_mode & 07777, 8)));
}
#endif

std::optional<TTufMetadata> ReadRoot(const QString &folder, const QString &name)
{
    const QString path = folder + u'/' + name;
    // An absent file is not an error; a present one that cannot be read or parsed as root metadata
    // breaks the chain.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    try {
        return ParseTufMetadata(ReadBoundedFile(path, TInputBound(TufRootMaxBytes)), RootRole, name);
    } catch (const Exception &e) {
        BrokenChain(folder, name, e.Message());
    }
}

} // namespace

void CheckTrustStateFolder(const QString &folder, const QString &dataFolder)
{
#ifdef Q_OS_UNIX
    const QString data = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
    QStringList chain;
    // Walks up from the state folder, prepending each path, so checking runs from the data folder
    // down: data D and folder D/trust/state give D, D/trust, D/trust/state, while a folder outside
    // D gives just itself.
    for (QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());;) {
        chain.prepend(path);
        if (path == data || !path.startsWith(data + u'/'))
            break;
        path = QFileInfo(path).path();
    }
    // The folders above the data folder are the system's and the user's business; what is made
    // here from the data folder down is the user's alone.
    if (!QFileInfo::exists(data))
        MakePath(QFileInfo(data).path());
    for (const QString &path : std::as_const(chain))
        CheckFolder(path);
#else
    // Windows keeps the data folder in the user's profile, which only its owner can write.
    Q_UNUSED(folder);
    Q_UNUSED(dataFolder);
#endif
}

QString StoredRootName(int version)
{
    return QStringLiteral("%1.root.json").arg(version);
}

TRootChain TrustedRootChain(const TTufMetadata &configured, const QByteArray &configuredText, const QString &folder)
{
    // The stored versions above the configured one; older ones belong to an earlier configuration.
    std::set<int> stored;
    const QStringList names
        = QDir(folder).entryList({QStringLiteral("*.root.json")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        bool number = false;
        // sizeof counts the terminating zero (11), so 10 characters are cut: "12.root.json" leaves
        // "12".
        const int version = name.left(name.size() - int(sizeof(".root.json")) + 1).toInt(&number);
        // Comparing with the rebuilt name drops forms such as "012.root.json" or "+5.root.json"
        // that toInt would still accept.
        if (number && version > configured.Version && name == StoredRootName(version))
            stored.insert(version);
    }

    TRootChain chain {configured, configuredText, std::nullopt};
    std::map<int, std::string> canonical {{configured.Version, configured.Canonical}};
    // Only the next consecutive version is followed; each one taken is erased, so whatever is left
    // afterwards lies beyond a gap.
    while (stored.count(chain.Root.Version + 1)) {
        const int version = chain.Root.Version + 1;
        stored.erase(version);
        const QString name = StoredRootName(version);
        const QString path = folder + u'/' + name;
        QByteArray text;
        try {
            text = ReadBoundedFile(path, TInputBound(TufRootMaxBytes));
        } catch (const Exception &e) {
            BrokenChain(folder, name, e.Message());
        }
        std::optional<TTufMetadata> next;
        try {
            next = ParseTufMetadata(text, RootRole, name);
            // Signed by the threshold of the root before it and by its own keys.
            VerifyTufRole(chain.Root, RootRole, *next, name);
            VerifyTufRole(*next, RootRole, *next, name);
        } catch (const ETrustError &e) {
            BrokenChain(folder, name, e.Message());
        }
        // The version inside the file must equal the one in its name, or the signatures would
        // vouch for a different step of the chain.
        if (next->Version != version)
            BrokenChain(folder, name, QStringLiteral("в нём версия %1 вместо %2").arg(next->Version).arg(version));
        // Records the canonical text of each version reached, the configured one included, for the
        // "root.json" check below.
        canonical[version] = next->Canonical;
        chain.Root = *std::move(next);
        chain.Text = std::move(text);
    }
    // Configured 3 with 4 and 6 stored: 4 is reached, 6 is left over and reported, naming version
    // 5 as the missing link.
    if (!stored.empty())
        BrokenChain(folder, StoredRootName(*stored.begin()),
                    QStringLiteral("нет версии %1, которая связала бы его с цепочкой").arg(chain.Root.Version + 1));

    // The copy of the current root kept for readers of the folder must be one the chain reached.
    if (std::optional<TTufMetadata> current = ReadRoot(folder, QStringLiteral("root.json"))) {
        // An older "root.json" belongs to an earlier configuration and is returned as Outdated
        // instead of being rejected.
        if (current->Version < configured.Version) {
            chain.Outdated = std::move(current);
        } else {
            const auto known = canonical.find(current->Version);
            // Otherwise its canonical text must equal that of a version the chain reached, the
            // configured one included.
            if (known == canonical.end() || known->second != current->Canonical)
                BrokenChain(
                    folder, QStringLiteral("root.json"),
                    QStringLiteral("его версию %1 настроенный корневой ключ не подписывал").arg(current->Version));
        }
    }
    return chain;
}

} // namespace tessaro

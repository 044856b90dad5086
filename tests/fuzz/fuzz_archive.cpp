// The downloaded package archive, extracted as the program does with a small size bound. Whatever
// the archive holds, nothing may appear outside the extraction folder.
#include "fuzzsupport.h"
#include "package/packagecipher.h"
#include "package/packagefiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

using namespace tessaro;
using tessaro::fuzz::Check;

namespace {

constexpr std::uint64_t SizeBound = 256 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // scratch/ holds only run/, the temporary folder; anything else appearing there, or anything
    // in run/ but arhive.zip and encrypt/, was written where it must not be.
    const fuzz::TScratchDir scratch;
    const QString run = scratch.Path() + QStringLiteral("/run/");
    QDir().mkpath(run);
    fuzz::WriteFileBytes(run + QLatin1String(PackageArchiveName),
                         QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    try {
        ExtractPackage(run, SizeBound);
    } catch (const Exception &) {
        // Refused or damaged archives (EPackageError), members that cannot be written (EInOutError).
    }

    const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    Check(QDir(scratch.Path()).entryList(all) == QStringList {QStringLiteral("run")},
          "nothing is written beside the temporary folder");
    for (const QString &name : QDir(run).entryList(all))
        Check(name == QLatin1String(PackageArchiveName) || name == QLatin1String(PackageEncryptFolder),
              "the temporary folder holds only the archive and encrypt/");

    const QString encrypt = QFileInfo(run + QLatin1String(PackageEncryptFolder)).canonicalFilePath();
    std::uint64_t total = 0;
    QDirIterator it(run + QLatin1String(PackageEncryptFolder), all, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        Check(!info.isSymLink(), "extraction makes no links");
        Check(info.canonicalFilePath().startsWith(encrypt + u'/'), "every member lands inside encrypt/");
        if (info.isFile())
            total += std::uint64_t(info.size());
    }
    Check(total <= SizeBound, "extraction stays within its bound");
    return 0;
}

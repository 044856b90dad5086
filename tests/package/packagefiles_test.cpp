/*
 * Checks how a firmware package is unpacked, using ZIP archives built with libzip into a temporary
 * folder laid out like a run's, with the archive at its top under PackageArchiveName.
 * ExtractPackage is expected to write every member below encrypt/. It must refuse unsafe member
 * paths, damaged data and size or free-space overruns, mostly before anything is written.
 * DecryptPackage then puts decrypted copies of the top-level .bin, .exe and .json files beside the
 * archive. Further tests cover copying a package file the user gave, Ctrl+C during each step, the
 * temporary folders a run makes and the removal of those left by ended runs, the url.txt address
 * override, and the tessaro-pack command line.
 */
#include "fifoguard.h"
#include "package/packagecipher.h"
#include "package/packagefiles.h"
#include "programrun.h"
#include "testenv.h"
#include "testfiles.h"
#include "util/errors.h"
#include "util/fileio.h"
#include "util/interrupt.h"
#include "util/programpaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

using namespace tessaro;
using tessaro::test::ReadAll;
using tessaro::test::WriteFile;

namespace {

// One password is used both by EncryptPackageData and by DecryptPackage, so encrypted members
// round-trip.
const QString Password = QStringLiteral("test-password");

// One archive member. A name ending in '/' becomes a directory entry and its data is ignored.
// deflate chooses compression; otherwise the bytes are stored as they are, which later tests rely
// on to find and patch them inside the archive.
struct TZipEntry
{
    QString name;
    QByteArray data;
    bool deflate = false;
};

// Builds a ZIP at path from entries, replacing any file already there. The buffer sources do not
// own their bytes, and libzip reads them only when zip_close writes the archive, so entries must
// stay alive until then. A failed ASSERT returns early and leaves the archive unfinished.
void MakeZip(const QString &path, const std::vector<TZipEntry> &entries)
{
    int err = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(archive, nullptr);
    for (const TZipEntry &e : entries) {
        const QByteArray name = e.name.toUtf8();
        if (e.name.endsWith(QLatin1Char('/'))) {
            ASSERT_GE(zip_dir_add(archive, name.constData(), ZIP_FL_ENC_UTF_8), 0);
            continue;
        }
        zip_source_t *src = zip_source_buffer(archive, e.data.constData(), static_cast<zip_uint64_t>(e.data.size()), 0);
        // With ZIP_FL_OVERWRITE, a repeated name replaces the earlier member instead of failing.
        const zip_int64_t index = zip_file_add(archive, name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE,
                                 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

// A temporary folder laid out as the program's: the archive at its top.
QString PackageFolder(const std::vector<TZipEntry> &entries)
{
    // The root ends in '/' because callers append member and folder names to it directly, as in
    // root + "encrypt/".
    const QString root = test::NewTempDir(QStringLiteral("pkg")) + QStringLiteral("/run/");
    QDir().mkpath(root);
    MakeZip(root + QLatin1String(PackageArchiveName), entries);
    return root;
}

// Lists the names of the files and folders directly inside dir, sorted, without descending into
// sub-folders.
QStringList FilesBelow(const QString &dir)
{
    QStringList out;
    for (const QFileInfo &fi : QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        out << fi.fileName();
    out.sort();
    return out;
}

} // namespace

TEST(PackageFiles, ExtractKeepsPathsOfStoredAndDeflatedMembers)
{
    const QByteArray big(200000, 'z');
    // The members are a stored one, a deflated 200000-byte one two folders deep, a directory
    // entry, a name whose ".." stays inside the package and resolves to inside.bin, and an empty
    // member.
    const QString root = PackageFolder({{QStringLiteral("fw.bin"), QByteArray("stored")},
                                        {QStringLiteral("docs/"), {}},
                                        {QStringLiteral("sub/deep/rules.json"), big, true},
                                        {QStringLiteral("a/../inside.bin"), QByteArray("kept")},
                                        {QStringLiteral("empty.bin"), QByteArray()}});
    ExtractPackage(root);
    const QString enc = root + QStringLiteral("encrypt/");
    EXPECT_EQ(ReadAll(enc + QStringLiteral("fw.bin")), QByteArray("stored"));
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print both 200000-byte arrays.
    EXPECT_TRUE(ReadAll(enc + QStringLiteral("sub/deep/rules.json")) == big);
    EXPECT_EQ(ReadAll(enc + QStringLiteral("inside.bin")), QByteArray("kept"));
    EXPECT_TRUE(QFileInfo(enc + QStringLiteral("docs")).isDir());
    EXPECT_EQ(QFileInfo(enc + QStringLiteral("empty.bin")).size(), 0);
}

TEST(PackageFiles, HostileMemberPathsAreRefusedBeforeAnythingIsWritten)
{
    const QString outside = test::SandboxDir() + QStringLiteral("/escaped.bin");
    // Each name reaches outside the package: a parent step with either separator, an absolute path
    // in the sandbox, a drive letter with and without a slash, and a UNC share.
    const QString cases[] = {QStringLiteral("../escaped.bin"),    QStringLiteral("a/../../escaped.bin"),
                             QStringLiteral("..\\escaped.bin"),   outside,
                             QStringLiteral("C:/escaped.bin"),    QStringLiteral("c:escaped.bin"),
                             QStringLiteral("\\\\host\\share\\x")};
    for (const QString &name : cases) {
        SCOPED_TRACE(name.toStdString());
        // The safe member comes first in the archive, so its absence afterwards shows that every
        // name is checked before any member is written.
        const QString root = PackageFolder({{QStringLiteral("good.bin"), QByteArray("ok")}, {name, QByteArray("bad")}});
        try {
            ExtractPackage(root);
            ADD_FAILURE() << "extracted";
        } catch (const EPackageError &e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("unsafe path"))) << e.what();
        }
        EXPECT_FALSE(QFile::exists(root + QStringLiteral("encrypt/good.bin")));
        EXPECT_FALSE(QFile::exists(root + QStringLiteral("escaped.bin")));
        EXPECT_FALSE(QFile::exists(outside));
    }
}

TEST(PackageFiles, DamagedArchivesRaiseClearErrors)
{
    // Not a ZIP at all, no archive, and a real archive cut in half.
    const QString notZip = test::NewTempDir() + QLatin1Char('/');
    WriteFile(notZip + QLatin1String(PackageArchiveName), QByteArray("<html>404 Not Found</html>"));
    const QString missing = test::NewTempDir() + QLatin1Char('/');
    // The third case is a valid archive truncated to half its size, which loses the records at its
    // end.
    const QString cut = PackageFolder(
        {{QStringLiteral("a.bin"), QByteArray(5000, 'a'), true}, {QStringLiteral("b.bin"), QByteArray(5000, 'b')}});
    QFile archive(cut + QLatin1String(PackageArchiveName));
    ASSERT_TRUE(archive.resize(archive.size() / 2));
    for (const QString &root : {notZip, missing, cut}) {
        try {
            ExtractPackage(root);
            ADD_FAILURE() << "no error for " << root.toStdString();
        } catch (const EPackageError &e) {
            // All three cases must give the same message, naming the archive's full path within
            // root.
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Файл пакета %1 повреждён или не является архивом ZIP: ")
                                                   .arg(root + QLatin1String(PackageArchiveName))))
                << e.what();
        }
    }
    // The user is told of the file he gave, not of the program's copy.
    try {
        // The fourth argument is the file the user gave. The message must name it and must not
        // mention the run's archive copy.
        ExtractPackage(notZip, MaxExtractedSize, DiskFreeSpace, QStringLiteral("/media/stick/pkg.zip"));
        ADD_FAILURE() << "no error";
    } catch (const EPackageError &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Файл пакета /media/stick/pkg.zip повреждён"))) << e.what();
        EXPECT_FALSE(e.Message().contains(QLatin1String(PackageArchiveName))) << e.what();
    }
}

TEST(PackageFiles, CorruptMemberDataIsAnErrorAndLeavesNoHalfFile)
{
    // The directory is intact but a stored member's bytes no longer match its checksum.
    const QString root = PackageFolder({{QStringLiteral("fw.bin"), QByteArray(4000, 'f')}});
    // The member is stored, so its 4000 'f' bytes appear as they are in the archive. One byte in
    // their middle is changed and written back, which leaves the headers intact but the data no
    // longer matching its recorded checksum.
    QFile f(root + QLatin1String(PackageArchiveName));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray zip = f.readAll();
    const qsizetype at = zip.indexOf(QByteArray(100, 'f'));
    ASSERT_GE(at, 0);
    zip[at + 50] = 'X';
    f.seek(0);
    f.write(zip);
    f.close();
    try {
        ExtractPackage(root);
        ADD_FAILURE() << "no error";
    } catch (const EPackageError &e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\"fw.bin\" is damaged"))) << e.what();
    }
    // The damaged member must not be left partly written.
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("encrypt/fw.bin")));
}

// Bytes below root, the archive itself left out: what unpacking cost the disk.
qint64 UnpackedBytes(const QString &root)
{
    // Sums the sizes of all files below root at any depth, hidden ones included, skipping any file
    // named PackageArchiveName.
    qint64 total = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        if (file.fileName() != QLatin1String(PackageArchiveName))
            total += file.size();
    }
    return total;
}

TEST(PackageFiles, ExtractionAndDecryptionTogetherStayWithinTheBound)
{
    // Each member costs its bytes; a member that gets decrypted costs its plaintext copy (its
    // bytes less the 8-byte nonce) on top.
    const struct
    {
        const char *name;
        std::vector<TZipEntry> entries;
        qint64 cost;
    } cases[] = {
        {"a decrypted member", {{QStringLiteral("a.bin"), QByteArray(1000, 'a')}}, 1000 + 992},
        {"members that stay encrypted",
         {{QStringLiteral("notes.txt"), QByteArray(1000, 'n')}, {QStringLiteral("sub/b.bin"), QByteArray(1000, 'b')}},
         2000},
        {"deflated, capitals and a plain member",
         {{QStringLiteral("RULES.JSON"), QByteArray(3000, 'r'), true},
          {QStringLiteral("tool.exe"), QByteArray(16, 't')},
          {QStringLiteral("readme.txt"), QByteArray(500, 'm'), true}},
         3000 + 2992 + 16 + 8 + 500},
    };
    // In the last case RULES.JSON is decrypted despite its capitals (3000 + 2992). tool.exe costs
    // 16 + 8, and readme.txt stays encrypted only (500), for 6516 bytes in all.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString fits = PackageFolder(c.entries);
        // A bound equal to the cost must pass, and the tree afterwards must use exactly that many
        // bytes.
        ExtractPackage(fits, std::uint64_t(c.cost));
        DecryptPackage(fits, Password);
        EXPECT_EQ(UnpackedBytes(fits), c.cost);

        const QString over = PackageFolder(c.entries);
        try {
            // One byte less must be refused before extraction starts, so the encrypt folder must
            // not even exist afterwards.
            ExtractPackage(over, std::uint64_t(c.cost - 1));
            ADD_FAILURE() << "no error";
        } catch (const EPackageError &e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("with its decrypted files"))) << e.what();
        }
        EXPECT_FALSE(QDir(over + QLatin1String(PackageEncryptFolder)).exists());
    }
}

TEST(PackageFiles, NotEnoughFreeSpaceIsNamedBeforeAnythingIsWritten)
{
    const std::vector<TZipEntry> entries = {{QStringLiteral("fw.bin"), QByteArray(1000, 'f'), true},
                                            {QStringLiteral("notes.txt"), QByteArray(100, 'n')}};
    // Needed is fw.bin's 1000 bytes, plus its 992-byte decrypted copy, plus the 100 bytes of
    // notes.txt, which stays encrypted only.
    constexpr qint64 Needed = 1000 + 992 + 100;
    QString asked;
    // Returns a free-space function that always reports bytes and records which folder it was
    // asked about.
    const auto freeBytes = [&asked](qint64 bytes) {
        return [&asked, bytes](const QString &folder) {
            asked = folder;
            return bytes;
        };
    };

    const QString root = PackageFolder(entries);
    try {
        // One byte short must raise an EInOutError naming both numbers and root, and leave only
        // the archive in root.
        ExtractPackage(root, MaxExtractedSize, freeBytes(Needed - 1));
        ADD_FAILURE() << "no error";
    } catch (const EInOutError &e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Недостаточно места на диске: нужно %1 байт, свободно %2 байт в папке \"%3\".")
                      .arg(Needed)
                      .arg(Needed - 1)
                      .arg(root));
    }
    // Free space must be asked of root, the folder that receives the files.
    EXPECT_EQ(asked, root);
    EXPECT_EQ(FilesBelow(root), QStringList {QLatin1String(PackageArchiveName)});

    // Exactly enough space passes, so the comparison is inclusive.
    EXPECT_NO_THROW(ExtractPackage(root, MaxExtractedSize, freeBytes(Needed)));
    // A disk that cannot tell its free space is no reason to refuse.
    EXPECT_NO_THROW(ExtractPackage(PackageFolder(entries), MaxExtractedSize, freeBytes(-1)));
    EXPECT_GT(DiskFreeSpace(root), 0);
}

TEST(PackageFiles, FoldersThatCannotBeMadeNameTheFolderAndTheSystemsReason)
{
    // The system's own text for ENOTDIR, which is one of the two endings the message may have.
    const QString notADirectory = QString::fromLocal8Bit(std::strerror(ENOTDIR));
    // A member file "sub" stands where the next member needs a folder.
    const QString root
        = PackageFolder({{QStringLiteral("sub"), QByteArray("file")}, {QStringLiteral("sub/x.bin"), QByteArray("x")}});
    // A plain file that sits where the temporary-folder case needs a parent folder.
    const QString file = root + QStringLiteral("plain-file");
    WriteFile(file, QByteArray("x"));
    // TEMP is saved so each case can restore it after the second case points it below the plain
    // file.
    const QByteArray temp = qgetenv("TEMP");
    const struct
    {
        const char *name;
        std::function<void()> action;
        QString folder;
    } cases[] = {
        {"extraction", [&] { ExtractPackage(root); }, root + QStringLiteral("encrypt/sub")},
        {"temporary folder",
         [&] {
             // CreateTempFolder takes its base from TEMP here, and a folder below a regular file
             // cannot be made.
             qputenv("TEMP", QFile::encodeName(file + QStringLiteral("/below")));
             CreateTempFolder();
         },
         file + QStringLiteral("/below")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.action();
            ADD_FAILURE() << "no error";
        } catch (const EInOutError &e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot create folder \"%1\": ").arg(c.folder)))
                << e.what();
            // Either the ENOTDIR text or "File exists" is accepted as the system's reason at the
            // end of the message.
            EXPECT_TRUE(e.Message().endsWith(notADirectory) || e.Message().endsWith(QStringLiteral("File exists")))
                << e.what();
        }
        // TEMP is restored after each case, so later cases and tests see its old value.
        qputenv("TEMP", temp);
    }
}

TEST(PackageFiles, ExtractionIsBoundedBySizeClaimedAndWritten)
{

    // A header that understates the size: the bytes really written are what count.
    const QString root = PackageFolder({{QStringLiteral("bomb.bin"), QByteArray(1 << 20, '\0'), true}});
    QFile f(root + QLatin1String(PackageArchiveName));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray zip = f.readAll();
    // Finds the first record with the given 4-byte signature and overwrites the 32-bit
    // little-endian field at offset with 100, so that header claims the member holds 100 bytes.
    const auto patch = [&](const char *signature, int offset) {
        const qsizetype at = zip.indexOf(QByteArray(signature, 4));
        ASSERT_GE(at, 0);
        zip[at + offset] = 100;
        zip[at + offset + 1] = zip[at + offset + 2] = zip[at + offset + 3] = 0;
    };
    patch("PK\x03\x04", 22); // local header: uncompressed size
    patch("PK\x01\x02", 24); // central directory: uncompressed size
    f.seek(0);
    f.write(zip);
    f.close();
    try {
        // The bound is 64 KiB. The claimed 100 bytes pass it, so the refusal must come from
        // counting the 1 MiB of zeros as they are written.
        ExtractPackage(root, 64 * 1024);
        ADD_FAILURE() << "no error";
    } catch (const EPackageError &e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("more than"))) << e.what();
    }
    // Nothing of the refused member may remain, not even the encrypt folder.
    EXPECT_FALSE(QDir(root + QLatin1String(PackageEncryptFolder)).exists());
}

TEST(PackageFiles, DecryptsTopLevelBinExeJsonInAnyCase)
{
    const QByteArray fw("firmware image bytes, more than one block long");
    const QByteArray tool("#!/bin/sh\necho DONE\n");
    const QByteArray rules("{\"RULES\":[]}");
    // The members are .bin, .exe and .json files in mixed case at the top, an empty .bin, a plain
    // .txt, and an encrypted .json in a sub-folder.
    const QString root = PackageFolder({
        {QStringLiteral("FW.BIN"), EncryptPackageData(fw, Password)},
        {QStringLiteral("dfu-util-static.exe"), EncryptPackageData(tool, Password), true},
        {QStringLiteral("Rules.Json"), EncryptPackageData(rules, Password)},
        {QStringLiteral("empty.bin"), QByteArray()},
        {QStringLiteral("readme.txt"), QByteArray("plain text")},
        {QStringLiteral("sub/rules.json"), EncryptPackageData(rules, Password)},
    });
    ExtractPackage(root);
    DecryptPackage(root, Password);
    EXPECT_EQ(ReadAll(root + QStringLiteral("FW.BIN")), fw);
    EXPECT_EQ(ReadAll(root + QStringLiteral("dfu-util-static.exe")), tool);
    EXPECT_EQ(ReadAll(root + QStringLiteral("Rules.Json")), rules);
    // The empty member stays empty after decryption.
    EXPECT_EQ(QFileInfo(root + QStringLiteral("empty.bin")).size(), 0);
    // Only the decrypted .exe is made executable by its owner.
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("dfu-util-static.exe")).permission(QFileDevice::ExeOwner));
    EXPECT_FALSE(QFileInfo(root + QStringLiteral("FW.BIN")).permission(QFileDevice::ExeOwner));
    // Other extensions and sub-folders stay encrypted copies only.
    EXPECT_EQ(
        FilesBelow(root),
        (QStringList {QStringLiteral("FW.BIN"), QStringLiteral("Rules.Json"), QStringLiteral("arhive.zip"),
                      QStringLiteral("dfu-util-static.exe"), QStringLiteral("empty.bin"), QStringLiteral("encrypt")}));
    // The expected listing is in case-sensitive order with capitals first, as QStringList::sort
    // gives by default. The encrypted originals stay under encrypt/.
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("encrypt/FW.BIN")));
}

// Whatever cannot be a package is refused from what the open file shows, before a byte is copied.
TEST(PackageFiles, APackageFileIsCheckedBeforeItIsCopied)
{
    const QString dir = test::NewTempDir(QStringLiteral("given"));
    // The copy's target is a run folder's archive under PackageArchiveName.
    const QString out = test::NewTempDir(QStringLiteral("run")) + QLatin1Char('/') + QLatin1String(PackageArchiveName);
    MakeZip(dir + QStringLiteral("/good.zip"), {{QStringLiteral("a.bin"), QByteArray(3000, 'a')}});
    WriteFile(dir + QStringLiteral("/notes.zip"), "a shopping list, not an archive");
    WriteFile(dir + QStringLiteral("/short.zip"), "PK");
    // Sparse: three GiB that cost no disk, and would take seconds to copy.
    QFile sparse(dir + QStringLiteral("/huge.zip"));
    // Resizing gives a 3 GiB file of zero bytes without writing them.
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.resize(qint64(3) << 30));
    sparse.close();
    const qint64 goodSize = QFileInfo(dir + QStringLiteral("/good.zip")).size();
    // A named pipe. The case below expects it refused as not a file.
    test::TFifoGuard fifo(dir + QStringLiteral("/pipe.zip"));
    ASSERT_TRUE(fifo.Made);

    struct Case
    {
        const char *What;
        QString File;
        qint64 Max;
        QString Says; // %1 is the file as the user is shown it
    };
    const QString notAFile = QStringLiteral("Не удалось прочитать файл пакета %1: это не файл.");
    const QString notZip = QStringLiteral("Файл пакета %1 не является архивом ZIP.");
    // huge.zip gets the not-a-ZIP message under a 4 GiB bound but the size message under the
    // default bound, so size is judged before the signature. In "over the bound", the
    // multi-argument arg fills %1, %2 and %3 in one pass and puts "%1" back, to be replaced by the
    // path later.
    const Case cases[] = {
        {"missing", dir + QStringLiteral("/none.zip"), DefaultPackageMaxBytes,
         QStringLiteral("Файл пакета %1 не найден.")},
        {"a folder", dir, DefaultPackageMaxBytes, notAFile},
        {"a FIFO", fifo.Path(), DefaultPackageMaxBytes, notAFile},
        {"a device", QStringLiteral("/dev/zero"), DefaultPackageMaxBytes, notAFile},
        {"not a ZIP", dir + QStringLiteral("/notes.zip"), DefaultPackageMaxBytes, notZip},
        {"shorter than a signature", dir + QStringLiteral("/short.zip"), DefaultPackageMaxBytes, notZip},
        {"three sparse GiB, not a ZIP", dir + QStringLiteral("/huge.zip"), qint64(4) << 30, notZip},
        {"over the bound", dir + QStringLiteral("/good.zip"), goodSize - 1,
         QStringLiteral(
             "Файл пакета %1 слишком велик: %2 байт, допустимо не более %3 (настройка Limits/PackageMaxBytes).")
             .arg(QStringLiteral("%1"), QString::number(goodSize), QString::number(goodSize - 1))},
        {"the default bound", dir + QStringLiteral("/huge.zip"), DefaultPackageMaxBytes,
         QStringLiteral("Файл пакета %1 слишком велик")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        try {
            CopyPackageFile(c.File, out, c.Max);
            ADD_FAILURE() << "no error";
        } catch (const EInOutError &e) {
            // The user is shown the file's absolute path with native separators.
            const QString expected = c.Says.arg(QDir::toNativeSeparators(QFileInfo(c.File).absoluteFilePath()));
            EXPECT_TRUE(e.Message().startsWith(expected)) << e.what() << "\nexpected: " << expected.toStdString();
        }
        // No refused case may leave the target behind.
        EXPECT_FALSE(QFileInfo::exists(out));
    }
    EXPECT_FALSE(fifo.Released);

    // What passes is copied whole, with its digest: a package, and an archive with no member.
    WriteFile(dir + QStringLiteral("/empty.zip"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    // empty.zip is only a 22-byte end-of-central-directory record with zero counts, an archive
    // with no member. A bound equal to each file's size passes, the returned digest must be the
    // source's SHA-256, and the copy must be identical.
    for (const QString &name : {QStringLiteral("good.zip"), QStringLiteral("empty.zip")}) {
        SCOPED_TRACE(name.toStdString());
        const QString file = dir + QLatin1Char('/') + name;
        EXPECT_EQ(CopyPackageFile(file, out, QFileInfo(file).size()), FileSha256(file));
        EXPECT_EQ(ReadAll(out), ReadAll(file));
    }
}

// Ctrl+C stops each long step where it stands and leaves nothing half-made for the clean-up to miss.
TEST(PackageFiles, AnInterruptStopsCopyingExtractionAndDecryption)
{
    // One encrypted member holding 300000 bytes of plaintext.
    const QString root
        = PackageFolder({{QStringLiteral("fw.bin"), EncryptPackageData(QByteArray(300000, 'f'), Password)}});
    const QString given = test::NewTempDir(QStringLiteral("given")) + QStringLiteral("/pkg.zip");
    ASSERT_TRUE(QFile::copy(root + QLatin1String(PackageArchiveName), given));
    // Extracted once so the decryption cases have encrypt/fw.bin to read.
    ExtractPackage(root);

    struct Case
    {
        const char *What;
        std::function<void()> Run;
        QString Left; // must not exist afterwards
    };
    const QString copy = test::NewTempDir(QStringLiteral("run")) + QStringLiteral("/arhive.zip");
    // Left names what the interrupted step must not leave behind; an empty Left means nothing to
    // check.
    const Case cases[] = {
        {"copying the package file", [&] { CopyPackageFile(given, copy); }, copy},
        {"decryption", [&] { DecryptPackage(root, Password); }, root + QStringLiteral("fw.bin")},
        {"one member's decryption",
         [&] {
             // Decrypts the single member from encrypt/fw.bin into fw.bin.
             DecryptPackageFile(root + QStringLiteral("fw.bin"), root + QStringLiteral("encrypt/fw.bin"), Password);
         },
         QString()},
        {"extraction",
         [&] {
             // The encrypt folder is removed first so extraction has to write it again.
             QDir(root + QLatin1String(PackageEncryptFolder)).removeRecursively();
             ExtractPackage(root);
         },
         root + QLatin1String(PackageEncryptFolder)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        // Each case has its own scope, with SIGINT raised inside it, so every step starts with the
        // request already pending.
        const TInterruptScope interrupts;
        std::raise(SIGINT);
        ASSERT_TRUE(InterruptRequested());
        EXPECT_THROW(c.Run(), EAbort);
        if (!c.Left.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(c.Left));
        }
    }
    // The next run of the steps starts without the old request.
    const TInterruptScope fresh;
    EXPECT_FALSE(InterruptRequested());
    ExtractPackage(root);
    EXPECT_NO_THROW(DecryptPackage(root, Password));
    EXPECT_EQ(ReadAll(root + QStringLiteral("fw.bin")), QByteArray(300000, 'f'));
}

TEST(PackageFiles, TempFolderNamesAndCreation)
{
    // Exactly eight ASCII letters or digits.
    const QRegularExpression shape(QStringLiteral("^[0-9A-Za-z]{8}$"));
    int digits = 0, capitals = 0, small = 0;
    for (int i = 0; i < 300; ++i) {
        const QString name = RandomTempName();
        ASSERT_TRUE(shape.match(name).hasMatch()) << name.toStdString();
        // Counts each character as digit, capital or small letter. 300 names of 8 characters give
        // 2400 characters, or 800 per class when the three are equally likely, and the tolerance
        // of 160 allows 20% either way.
        for (QChar c : name)
            (c.isDigit() ? digits : c.isUpper() ? capitals : small)++;
    }
    // Classes are drawn with equal chance, so digits are as common as either kind of letter.
    for (int count : {digits, capitals, small})
        EXPECT_NEAR(count, 800, 160);

    const QString temp = test::NewTempDir(QStringLiteral("temp-base"));
    // TEMP points two levels below a folder that does not exist, so CreateTempFolder is expected
    // to make the missing parents.
    qputenv("TEMP", QFile::encodeName(temp + QStringLiteral("/not/yet")));
    QSet<QString> made;
    for (int i = 0; i < 20; ++i) {
        const QString path = CreateTempFolder();
        EXPECT_TRUE(path.startsWith(temp + QStringLiteral("/not/yet/")));
        EXPECT_TRUE(path.endsWith(QLatin1Char('/')));
        EXPECT_TRUE(shape.match(QDir(path).dirName()).hasMatch());
        const QFileInfo info(path);
        EXPECT_TRUE(info.isDir());
        const QFileDevice::Permissions perms = info.permissions();
        // The owner must have read, write and search rights, and no group or other permission bit
        // may be set.
        EXPECT_TRUE(perms.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        EXPECT_FALSE(perms
                     & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther));
        made.insert(path);
    }
    // Twenty calls must give twenty different folders.
    EXPECT_EQ(made.size(), 20);

    // A name that is taken is drawn again; a source that never gives a free name ends in an error.
    QDir().mkpath(temp + QStringLiteral("/not/yet/Taken000"));
    // The name source is a function. The first name it gives is taken already, so the second is
    // drawn and used.
    QStringList names {QStringLiteral("Taken000"), QStringLiteral("Free0000")};
    EXPECT_EQ(CreateTempFolder([&] { return names.takeFirst(); }), temp + QStringLiteral("/not/yet/Free0000/"));
    // A source that only ever gives a taken name must end in EInOutError rather than retry
    // forever.
    EXPECT_THROW(CreateTempFolder([] { return QStringLiteral("Taken000"); }), EInOutError);

    // TempBase is expected to take TEMP first, then TMPDIR, then Qt's temporary path, each
    // cleaned. Both variables are set to the sandbox's TMPDIR value afterwards.
    const QByteArray sandboxTemp = qgetenv("TMPDIR");
    qunsetenv("TEMP");
    EXPECT_EQ(TempBase(), QDir::cleanPath(QString::fromLocal8Bit(sandboxTemp)));
    qunsetenv("TMPDIR");
    EXPECT_EQ(TempBase(), QDir::cleanPath(QDir::tempPath()));
    qputenv("TEMP", sandboxTemp);
    qputenv("TMPDIR", sandboxTemp);
}

// A new start removes the folders of runs that were killed, and only those: a folder whose run
// still holds it, this run's own, one without the owner's lock and one of another shape stay.
TEST(PackageFiles, LeftoverTempFoldersOfEndedRunsAreRemoved)
{
    const QByteArray saved = qgetenv("TEMP");
    const QString base = test::NewTempDir(QStringLiteral("leftovers")) + QLatin1Char('/');
    qputenv("TEMP", QFile::encodeName(base));
    // Makes a folder holding an empty lock file that nobody holds and one file of content.
    const auto folderWithLock = [&base](const QString &name) {
        QDir().mkpath(base + name);
        WriteFile(base + name + QStringLiteral("/.owner.lock"), QByteArray());
        WriteFile(base + name + QStringLiteral("/fw.bin"), QByteArray("image"));
    };
    // Ended123 has an unheld lock, Live1234's lock is held below, not-ours has the hyphen that
    // puts it outside the eight-character shape, and NoLock12 has the shape but no lock file.
    folderWithLock(QStringLiteral("Ended123"));
    folderWithLock(QStringLiteral("Live1234"));
    folderWithLock(QStringLiteral("not-ours"));
    QDir().mkpath(base + QStringLiteral("NoLock12"));
    // Another run that still works holds its folder's lock.
    const int live = ::open(QFile::encodeName(base + QStringLiteral("Live1234/.owner.lock")).constData(), O_RDONLY);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
    const QString own = CreateTempFolder();

    // The expected listing shows that, of the folders already there, only Ended123 was removed.
    const QString next = CreateTempFolder();
    QStringList left = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QStringList expected = {QStringLiteral("Live1234"), QStringLiteral("NoLock12"), QStringLiteral("not-ours"),
                            QDir(own).dirName(), QDir(next).dirName()};
    expected.sort();
    EXPECT_EQ(left, expected);

    // Once that run has ended, its folder goes too; removing this run's own lets it go as well.
    ::close(live);
    // next is removed directly. The next pass of RemoveLeftoverTempFolders must then take Live1234
    // and keep own, NoLock12 and not-ours.
    RemoveTempFolder(next);
    RemoveLeftoverTempFolders();
    left = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    expected = QStringList {QStringLiteral("NoLock12"), QStringLiteral("not-ours"), QDir(own).dirName()};
    expected.sort();
    EXPECT_EQ(left, expected);
    RemoveTempFolder(own);
    // TEMP gets back the value saved at the start.
    qputenv("TEMP", saved);
}

TEST(PackageFiles, RemoveTempFolderDeletesTreeAndToleratesEmptyOrMissing)
{
    const QString root = PackageFolder({{QStringLiteral("x/y.bin"), QByteArray("1")}});
    ExtractPackage(root);
    RemoveTempFolder(root);
    EXPECT_FALSE(QFileInfo::exists(root));
    // Removing a folder that no longer exists must not throw.
    EXPECT_NO_THROW(RemoveTempFolder(root));
    // An empty path must not mean the current folder.
    const QString dir = test::NewTempDir(QStringLiteral("cwd"));
    WriteFile(dir + QStringLiteral("/keep.txt"), QByteArray("keep"));
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir));
    // The current folder is dir, so removing with an empty path must leave keep.txt where it is.
    EXPECT_NO_THROW(RemoveTempFolder(QString()));
    QDir::setCurrent(old);
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/keep.txt")));
}

TEST(PackageFiles, UrlOverrideTakesFirstLine)
{
    // Only the first line counts, ended by CRLF, LF or CR, and its spaces are kept. An empty file
    // or an empty first line returns false and leaves the address as it was.
    const struct
    {
        const char *content;
        bool applied;
        QString address;
    } cases[] = {
        {"http://127.0.0.1:1/pkg.zip\r\nhttp://ignored\r\n", true, QStringLiteral("http://127.0.0.1:1/pkg.zip")},
        {"http://a/b.zip\nsecond", true, QStringLiteral("http://a/b.zip")},
        {"http://a/c.zip\rsecond", true, QStringLiteral("http://a/c.zip")},
        {" http://a/untrimmed ", true, QStringLiteral(" http://a/untrimmed ")},
        {"http://a/\xEF\xE0\xEA\xE5\xF2.zip", true, QStringLiteral("http://a/пакет.zip")},
        {"", false, QStringLiteral("http://chosen")},
        {"\r\nhttp://second-line", false, QStringLiteral("http://chosen")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content);
        const QString dir = test::NewTempDir(QStringLiteral("exe"));
        WriteFile(dir + QStringLiteral("/url.txt"), QByteArray(c.content));
        QString address = QStringLiteral("http://chosen");
        EXPECT_EQ(ReadUrlOverride(address, dir), c.applied);
        EXPECT_EQ(address, c.address);
    }
    QString address = QStringLiteral("http://chosen");
    EXPECT_FALSE(ReadUrlOverride(address, test::NewTempDir(QStringLiteral("nofile"))));
    EXPECT_EQ(address, QStringLiteral("http://chosen"));
}

TEST(PackageFiles, UrlOverrideFallsBackToTheUserConfigFolder)
{
    // An installed program cannot have a file put beside it; the user's config folder stands in,
    // and a file beside the executable still wins.
    const QString config = UserConfigFolder();
    ASSERT_TRUE(QDir().mkpath(config));
    WriteFile(config + QStringLiteral("/url.txt"), QByteArray("http://from-config/p.zip\r\n"));
    QString address = QStringLiteral("http://chosen");
    EXPECT_TRUE(ReadUrlOverride(address, test::NewTempDir(QStringLiteral("nofile"))));
    EXPECT_EQ(address, QStringLiteral("http://from-config/p.zip"));

    const QString exe = test::NewTempDir(QStringLiteral("exe"));
    WriteFile(exe + QStringLiteral("/url.txt"), QByteArray("http://beside/p.zip"));
    // A url.txt beside the executable wins over the one in the config folder.
    EXPECT_TRUE(ReadUrlOverride(address, exe));
    EXPECT_EQ(address, QStringLiteral("http://beside/p.zip"));
    // Removed so later tests find no url.txt in the config folder.
    QFile::remove(config + QStringLiteral("/url.txt"));
}

namespace {

test::TProgramRun RunPackTool(const QStringList &arguments)
{
    // Same launch as RunPack: tessaro-pack gets up to 60 seconds to finish and keeps stdout apart
    // from stderr.
    return test::RunProgram(test::ToolPath(QStringLiteral("tessaro-pack")), arguments,
                            {.WaitMs = 60000, .MergeChannels = false});
}

} // namespace

TEST(PackTool, BuildThenUnpackLaysOutThePackage)
{
    // Stops the test with a plain reason when the tool was not built.
    ASSERT_TRUE(QFileInfo(test::BuildDir() + QStringLiteral("/tools/tessaro-pack/tessaro-pack")).isExecutable())
        << "tessaro-pack is not built";
    const QString dir = test::NewTempDir(QStringLiteral("tool"));
    const QByteArray fw(5000, 'f');
    WriteFile(dir + QStringLiteral("/src/fw.bin"), fw);
    // rules.json names boot.bin, which the source folder lacks.
    WriteFile(dir + QStringLiteral("/src/rules.json"),
              QByteArray(R"({"RULES":[{"level":2,"bootloader":0,"file":"fw.bin"},)"
                         R"({"level":1,"bootloader":0,"file":"boot.bin"}]})"));
    const QString zip = dir + QStringLiteral("/pkg.zip");
    const test::TProgramRun build = RunPackTool(
        {QStringLiteral("build"), dir + QStringLiteral("/src"), zip, QStringLiteral("--password"), Password});
    // The build still exits 0, but its stderr must name the missing boot.bin and not fw.bin, which
    // is present.
    EXPECT_EQ(build.Exit, 0) << build.Err.toStdString();
    EXPECT_TRUE(build.Err.contains(QStringLiteral("\"boot.bin\""))) << build.Err.toStdString();
    EXPECT_FALSE(build.Err.contains(QStringLiteral("\"fw.bin\""))) << build.Err.toStdString();

    const QString out = dir + QStringLiteral("/out");
    const test::TProgramRun unpack
        = RunPackTool({QStringLiteral("unpack"), zip, out, QStringLiteral("--password"), Password});
    EXPECT_EQ(unpack.Exit, 0) << unpack.Err.toStdString();
    EXPECT_EQ(ReadAll(out + QStringLiteral("/fw.bin")), fw);
    EXPECT_EQ(ReadAll(out + QStringLiteral("/rules.json")), ReadAll(dir + QStringLiteral("/src/rules.json")));
    // Each encrypted copy is its plaintext plus 8 bytes.
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/encrypt/fw.bin")).size(), fw.size() + 8);
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/arhive.zip")));

    // The single-file commands agree with the library.
    const QString enc = dir + QStringLiteral("/fw.enc");
    // The --password=value form is accepted as well as the separate argument.
    EXPECT_EQ(RunPackTool({QStringLiteral("encrypt"), dir + QStringLiteral("/src/fw.bin"), enc,
                           QStringLiteral("--password=") + Password})
                  .Exit,
              0);
    // The library's DecryptPackageData must recover what the tool encrypted.
    EXPECT_EQ(DecryptPackageData(ReadAll(enc), Password), fw);

    // Argument errors exit 2: no command, a missing operand, --password without its value, an
    // unknown option and an unknown command. A missing input and an input that is not a ZIP exit
    // 1. Each case must write something to stderr.
    const struct
    {
        QStringList arguments;
        int exitCode;
    } failures[] = {
        {{}, 2},
        {{QStringLiteral("decrypt"), enc}, 2},
        {{QStringLiteral("decrypt"), enc, dir + QStringLiteral("/x"), QStringLiteral("--password")}, 2},
        {{QStringLiteral("encrypt"), enc, dir + QStringLiteral("/x"), QStringLiteral("--bogus")}, 2},
        {{QStringLiteral("no-such-command")}, 2},
        {{QStringLiteral("decrypt"), dir + QStringLiteral("/missing"), dir + QStringLiteral("/x")}, 1},
        {{QStringLiteral("unpack"), enc, dir + QStringLiteral("/bad")}, 1},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.arguments.join(QLatin1Char(' ')).toStdString());
        const test::TProgramRun run = RunPackTool(f.arguments);
        EXPECT_EQ(run.Exit, f.exitCode);
        EXPECT_FALSE(run.Err.isEmpty());
    }
}

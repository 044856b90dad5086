/*
 * Turns a folder into an encrypted package archive, and a package archive back into a folder.
 * BuildPackage first checks the folder against its rules.json and prints warnings. It then
 * encrypts each top-level file into a temporary working folder and adds those encrypted copies to
 * a new zip archive, stored without compression. UnpackPackage copies the archive into the target
 * folder under PackageArchiveName, then hands that folder to ExtractPackage and, after it,
 * DecryptPackage.
 */
#include "packbuild.h"

#include "package/fwrules.h"
#include "package/packagecipher.h"
#include "package/packagefiles.h"
#include "util/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>
#include <zip.h>

namespace tessaro::pack {

namespace {

void Warn(const QString &text)
{
    // The text is converted to the local 8-bit encoding so the console shows it as the user's
    // locale expects.
    std::fprintf(stderr, "warning: %s\n", text.toLocal8Bit().constData());
}

// Names in rules.json that the folder does not hold.
int WarnAboutMissingRuleFiles(const QString &folder)
{
    const QString rulesPath = folder + QStringLiteral("/rules.json");
    // A missing rules.json counts as one warning and stops the checks, since there are no rules to
    // compare with.
    if (!QFileInfo(rulesPath).isFile()) {
        Warn(QStringLiteral("%1 has no rules.json; the program will refuse the package.").arg(folder));
        return 1;
    }
    TFWRules rules;
    QString error;
    QStringList notes;
    // LoadRules can fail either by returning false or by throwing Exception; both cases become one
    // warning, so building still goes on.
    try {
        if (!LoadRules(rulesPath, rules, error, notes)) {
            Warn(QStringLiteral("rules.json cannot be used: %1").arg(error));
            return 1;
        }
    } catch (const Exception &e) {
        Warn(QStringLiteral("rules.json cannot be used: %1").arg(e.Message()));
        return 1;
    }
    int warnings = 0;
    for (const QString &note : notes) {
        // A note may span lines; turning each CRLF into a space keeps every warning on one stderr
        // line.
        Warn(QString(note).replace(QStringLiteral("\r\n"), QStringLiteral(" ")));
        ++warnings;
    }
    for (const TFWRule &rule : rules) {
        // The rules module takes the folder as the program's temporary path, ending with "/".
        if (!CheckRuleFiles(folder + QLatin1Char('/'), TFWRules {rule})) {
            Warn(QStringLiteral("rules.json names \"%1\", which %2 does not hold.").arg(rule.filename, folder));
            ++warnings;
        }
    }
    return warnings;
}

// Deleter for the archive handle: if an exception leaves BuildPackage before zip_close succeeds,
// the unfinished archive is discarded rather than written.
struct TZipDiscard
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};

} // namespace

// Warnings are gathered before anything is written, and the build goes on despite them; the count
// is the return value.
int BuildPackage(const QString &folder, const QString &archive, const QString &password)
{
    const QDir source(folder);
    if (!source.exists())
        throw EInOutError(QStringLiteral("Folder \"%1\" does not exist.").arg(folder));
    const int warnings = WarnAboutMissingRuleFiles(source.path());

    // The working folder and every encrypted copy in it are removed when work leaves scope. That
    // happens after zip_close, which reads those copies from disk while writing the archive.
    QTemporaryDir work;
    if (!work.isValid())
        throw EInOutError(QStringLiteral("Cannot create a working folder: %1").arg(work.errorString()));
    int code = 0;
    std::unique_ptr<zip_t, TZipDiscard> zip(
        zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    if (!zip)
        throw EInOutError(QStringLiteral("Cannot create \"%1\": %2").arg(archive, ZipErrorText(code)));
    // Only regular files directly in the folder are packed, hidden ones included, sorted by name;
    // subfolders and symbolic links are left out.
    const QFileInfoList files = source.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &file : files) {
        // The encrypted copy keeps the original file name, which is also the member name in the
        // archive.
        const QString encrypted = work.filePath(file.fileName());
        EncryptPackageFile(encrypted, file.filePath(), password);
        zip_source_t *data = zip_source_file(zip.get(), QFile::encodeName(encrypted).constData(), 0, -1);
        const QByteArray name = file.fileName().toUtf8();
        // A failed zip_source_file gives data null; the index of -1 then sends it down the same
        // error path as a failed add.
        const zip_int64_t index = data ? zip_file_add(zip.get(), name.constData(), data, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // zip_file_add takes ownership of the source only on success, so on failure it is
            // freed here.
            if (data)
                zip_source_free(data);
            throw EInOutError(QStringLiteral("Cannot add \"%1\" to the package: %2")
                                  .arg(file.fileName(), QString::fromUtf8(zip_strerror(zip.get()))));
        }
        zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    // zip_close writes the archive (through a temporary file) and frees it on success.
    if (zip_close(zip.get()) != 0)
        throw EInOutError(
            QStringLiteral("Cannot write \"%1\": %2").arg(archive, QString::fromUtf8(zip_strerror(zip.get()))));
    // zip_close has already freed the archive, so ownership is dropped to keep the deleter from
    // discarding it a second time. If zip_close fails, the handle stays owned and is discarded
    // during unwinding.
    zip.release();
    return warnings;
}

void UnpackPackage(const QString &archive, const QString &folder, const QString &password)
{
    if (!QFileInfo(archive).isFile())
        throw EInOutError(QStringLiteral("File \"%1\" does not exist.").arg(archive));
    if (!QDir().mkpath(folder))
        throw EInOutError(QStringLiteral("Cannot create folder \"%1\".").arg(folder));
    // root ends with '/', and both the copy and the extract/decrypt steps work below it.
    const QString root = QDir(folder).absolutePath() + QLatin1Char('/');
    const QString copy = root + QLatin1String(PackageArchiveName);
    // When the given archive already is the copy at that place, it is used as is, since removing
    // it first would delete the only copy.
    if (QFileInfo(archive).absoluteFilePath() != copy) {
        // QFile::copy does not overwrite an existing file, so an earlier copy is removed first.
        QFile::remove(copy);
        QFile in(archive);
        if (!in.copy(copy))
            throw EInOutError(QStringLiteral("Cannot copy \"%1\" to \"%2\": %3").arg(archive, copy, in.errorString()));
    }
    ExtractPackage(root);
    DecryptPackage(root, password);
}

} // namespace tessaro::pack

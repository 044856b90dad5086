#include "packagecipher.h"

#include "util/codepage.h"
#include "util/fileio.h"
#include "util/interrupt.h"
#include "util/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#endif

namespace tessaro {

namespace {

constexpr char DefaultPackagePassword[] = "Pm4tWq7XbN2dJs8YhLcV3rFgK";

// The cipher's own failures as the program's errors.
[[noreturn]] void RaiseAsProgramError(const ECipherError &e)
{
    const QString text = QString::fromStdString(e.what());
    if (e.Kind() == ECipherError::TKind::Package)
        throw EPackageError(text);
    throw Exception(text);
}

template<class F> auto WithProgramErrors(F run)
{
    try {
        return run();
    } catch (const ECipherError &e) {
        RaiseAsProgramError(e);
    }
}

template<class Cipher> QByteArray RunWhole(Cipher &cipher, const QByteArray &in)
{
    QByteArray out(static_cast<qsizetype>(Cipher::MaxOutput(static_cast<std::size_t>(in.size()))), '\0');
    auto *dst = reinterpret_cast<std::uint8_t *>(out.data());
    std::size_t n = cipher.Update(
        std::span(reinterpret_cast<const std::uint8_t *>(in.constData()), static_cast<std::size_t>(in.size())), dst);
    n += cipher.Final(dst + n);
    out.truncate(static_cast<qsizetype>(n));
    return out;
}

void OpenInput(QFile &in)
{
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw EInOutError(QStringLiteral("Cannot open file \"%1\": %2").arg(in.fileName(), in.errorString()));
#ifdef Q_OS_UNIX
    // Read once from start to end: a larger read-ahead keeps the reads from waiting on the disk.
    posix_fadvise(in.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

// Whether two names reach one file; names of files that do not exist yet are compared as paths,
// since creating the output would make the input appear.
bool SamePlace(const QFileInfo &a, const QFileInfo &b)
{
    if (a.exists() && b.exists())
        return a.canonicalFilePath() == b.canonicalFilePath();
    return QDir::cleanPath(a.absoluteFilePath()) == QDir::cleanPath(b.absoluteFilePath());
}

// The two files of a run through QFile, a pair of handles per part.
class TQFileCipherFiles : public ICipherFiles
{
public:
    // The output is created (or emptied) before anything is read, as the maker's program does;
    // emptying it would destroy an input that is the same file.
    TQFileCipherFiles(const QString &outFile, const QString &inFile)
    {
        if (SamePlace(QFileInfo(inFile), QFileInfo(outFile)))
            throw EInOutError(QStringLiteral("\"%1\" cannot be both the input and the output.").arg(inFile));
        for (TPart &part : FParts) {
            part.Out.setFileName(outFile);
            part.In.setFileName(inFile);
        }
        QFile &out = FParts[0].Out;
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw EInOutError(QStringLiteral("Cannot create file \"%1\": %2").arg(outFile, out.errorString()));
        OpenInput(FParts[0].In);
    }

    std::int64_t InputSize() override { return FParts[0].In.size(); }

    void OpenPart(int part) override
    {
        OpenInput(FParts[part].In);
        QFile &out = FParts[part].Out;
        // The file was created by the first part; this handle must not empty it again.
        if (!out.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            throw EInOutError(QStringLiteral("Cannot open file \"%1\": %2").arg(out.fileName(), out.errorString()));
    }

    void ReadAt(int part, std::int64_t offset, std::uint8_t *data, std::size_t size) override
    {
        // Between blocks, on whichever thread reads: an interrupt must not wait for a large member.
        StopIfInterrupted();
        QFile &in = FParts[part].In;
        Seek(in, offset);
        const qint64 got = in.read(reinterpret_cast<char *>(data), qint64(size));
        if (got < 0)
            throw EInOutError(QStringLiteral("Cannot read file \"%1\": %2").arg(in.fileName(), in.errorString()));
        if (got != qint64(size))
            throw EInOutError(QStringLiteral("Cannot read file \"%1\": it ended early").arg(in.fileName()));
    }

    void WriteAt(int part, std::int64_t offset, const std::uint8_t *data, std::size_t size) override
    {
        if (size == 0)
            return;
        QFile &out = FParts[part].Out;
        Seek(out, offset);
        if (!WriteAll(out, reinterpret_cast<const char *>(data), qint64(size)))
            throw EInOutError(QStringLiteral("Cannot write file \"%1\": %2").arg(out.fileName(), out.errorString()));
    }

private:
    static void Seek(QFile &file, qint64 offset)
    {
        // The handles of a part are only ever used in order; most seeks are where the file is.
        if (file.pos() != offset && !file.seek(offset))
            throw EInOutError(
                QStringLiteral("Cannot seek in file \"%1\": %2").arg(file.fileName(), file.errorString()));
    }

    struct TPart
    {
        QFile Out, In;
    };
    TPart FParts[2];
};

} // namespace

QString PackagePassword(const TProgramSettings &settings)
{
    return settings.Value(QLatin1String(PackagePasswordSetting), QString::fromLatin1(DefaultPackagePassword))
        .toString();
}

TPackageKey PackageKey(const QString &password)
{
    if (password.size() == 16)
        return PackageKeyFromUtf16(
            std::span<const char16_t, 16>(reinterpret_cast<const char16_t *>(password.utf16()), 16));
    const QByteArray ansi = ToAnsi(password);
    return PackageKeyFromAnsi(std::string_view(ansi.constData(), std::size_t(ansi.size())));
}

TPackageNonce RandomPackageNonce()
{
    TPackageNonce nonce;
    QRandomGenerator::system()->generate(nonce.begin(), nonce.end());
    return nonce;
}

QByteArray EncryptPackageData(const QByteArray &plain, const QString &password, std::optional<TPackageNonce> nonce)
{
    return WithProgramErrors([&] {
        TPackageEncryptor cipher(PackageKey(password), nonce ? *nonce : RandomPackageNonce());
        return RunWhole(cipher, plain);
    });
}

QByteArray DecryptPackageData(const QByteArray &cipher, const QString &password)
{
    return WithProgramErrors([&] {
        TPackageDecryptor decryptor(PackageKey(password));
        return RunWhole(decryptor, cipher);
    });
}

void DecryptPackageFile(const QString &plainFile, const QString &cipherFile, const QString &password)
{
    const TPackageKey key = PackageKey(password);
    TQFileCipherFiles files(plainFile, cipherFile);
    WithProgramErrors([&] { DecryptFiles(files, key); });
}

void EncryptPackageFile(const QString &cipherFile, const QString &plainFile, const QString &password)
{
    TPackageEncryptor cipher(PackageKey(password), RandomPackageNonce());
    TQFileCipherFiles files(cipherFile, plainFile);
    WithProgramErrors([&] { EncryptFiles(files, cipher); });
}

} // namespace tessaro

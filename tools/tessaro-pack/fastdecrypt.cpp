/*
 * Carries out "decrypt IN OUT" with a password on plain file descriptors, without Qt.
 * FastDecryptArguments accepts only that exact form, with one ASCII password; anything else
 * returns nullopt and is left to the full tool. RunFastDecrypt builds a TFdCipherFiles and passes
 * it, together with the key derived from the password, to DecryptFiles. TFdCipherFiles serves the
 * decryptor's positional reads and writes through two parts, each with its own input and output
 * descriptor. Part 0 is opened in the constructor, and a further part opens its own pair through
 * OpenPart. Failures are thrown as runtime_error with the full tool's texts, then printed, and the
 * run exits with 1.
 */
#include "fastdecrypt.h"

#include "package/packagecrypto.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaro::pack {

namespace {

constexpr int ExitError = 1;

// The texts are the full tool's, which takes the system's error texts from Qt: the same words
// as the C library's, but for an input that is a folder.
std::runtime_error FileError(const char *what, const std::string &name, const std::string &reason)
{
    // Gives texts such as: Cannot open file "a.pkg": No such file or directory.
    return std::runtime_error(std::string(what) + " \"" + name + "\": " + reason);
}

std::string SystemText(int code)
{
    return std::strerror(code);
}

std::string CanonicalPath(const std::string &path)
{
    // realpath allocates the result itself and returns null when the path does not resolve, for
    // example when the file does not exist; that case becomes an empty string.
    char *resolved = realpath(path.c_str(), nullptr);
    std::string result = resolved ? resolved : "";
    std::free(resolved);
    return result;
}

// Whether two names reach one file; names of files that do not exist yet are compared as paths,
// since creating the output would make the input appear.
bool SamePlace(const std::string &a, const std::string &b)
{
    // When both files exist, the comparison follows symbolic links and "." or ".." parts.
    // Otherwise the absolute paths are compared as text after normalising, so "out/../x" and "x"
    // still count as one place.
    const std::string realA = CanonicalPath(a), realB = CanonicalPath(b);
    if (!realA.empty() && !realB.empty())
        return realA == realB;
    std::error_code ignored;
    return std::filesystem::absolute(a, ignored).lexically_normal()
        == std::filesystem::absolute(b, ignored).lexically_normal();
}

// Holds one descriptor, with -1 meaning none, and closes it on destruction. Copying is deleted so
// the descriptor is closed only once.
class TFd
{
public:
    TFd() = default;
    ~TFd()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TFd(const TFd &) = delete;
    TFd &operator=(const TFd &) = delete;
    void Reset(int fd) { FFd = fd; }
    int Get() const { return FFd; }

private:
    // A failed open stores its negative result here, so the destructor skips it.
    int FFd = -1;
};

class TFdCipherFiles : public tessaro::ICipherFiles
{
public:
    // The output is created (or emptied) before the input is opened, as the full tool does.
    TFdCipherFiles(const std::string &outFile, const std::string &inFile)
        : FOutName(outFile)
        , FInName(inFile)
    {
        // The check must come before the output is opened, because O_TRUNC on the input would
        // empty it.
        if (SamePlace(inFile, outFile))
            throw std::runtime_error("\"" + inFile + "\" cannot be both the input and the output.");
        FParts[0].Out.Reset(open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (FParts[0].Out.Get() < 0)
            throw FileError("Cannot create file", outFile, SystemText(errno));
        OpenInput(FParts[0].In);
        struct stat st
        {
        };
        if (fstat(FParts[0].In.Get(), &st) != 0)
            throw FileError("Cannot open file", inFile, SystemText(errno));
        // The size comes from the input of part 0.
        FInputSize = st.st_size;
    }

    std::int64_t InputSize() override { return FInputSize; }

    // The part gets its own input and output descriptors. The output is reopened without O_TRUNC
    // or O_CREAT, so what the other part has written is kept. Part must be 0 or 1.
    void OpenPart(int part) override
    {
        OpenInput(FParts[part].In);
        FParts[part].Out.Reset(open(FOutName.c_str(), O_RDWR | O_CLOEXEC));
        if (FParts[part].Out.Get() < 0)
            throw FileError("Cannot open file", FOutName, SystemText(errno));
    }

    void ReadAt(int part, std::int64_t offset, std::uint8_t *data, std::size_t size) override
    {
        // pread may return fewer bytes than asked, so the loop continues until size reaches 0. An
        // interrupted call is retried, and a return of 0 means the file ended before the requested
        // range.
        while (size > 0) {
            const ssize_t got = pread(FParts[part].In.Get(), data, std::min<std::size_t>(size, SSIZE_MAX), offset);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw FileError("Cannot read file", FInName, SystemText(errno));
            if (got == 0)
                throw std::runtime_error("Cannot read file \"" + FInName + "\": it ended early");
            data += got;
            size -= std::size_t(got);
            offset += got;
        }
    }

    void WriteAt(int part, std::int64_t offset, const std::uint8_t *data, std::size_t size) override
    {
        while (size > 0) {
            const ssize_t put = pwrite(FParts[part].Out.Get(), data, std::min<std::size_t>(size, SSIZE_MAX), offset);
            if (put < 0 && errno == EINTR)
                continue;
            // A write that stores nothing is reported with the no-space text, since there is no
            // errno to show.
            if (put <= 0)
                throw FileError("Cannot write file", FOutName, SystemText(put < 0 ? errno : ENOSPC));
            data += put;
            size -= std::size_t(put);
            offset += put;
        }
    }

private:
    void OpenInput(TFd &in)
    {
        in.Reset(open(FInName.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.Get() < 0)
            throw FileError("Cannot open file", FInName, SystemText(errno));
        struct stat st
        {
        };
        // Opening a folder read-only succeeds, so fstat is needed to give the folder message. If
        // fstat itself fails, the check is skipped.
        if (fstat(in.Get(), &st) == 0 && S_ISDIR(st.st_mode))
            throw FileError("Cannot open file", FInName, "file to open is a directory");
        // Read once from start to end: a larger read-ahead keeps the reads from waiting on the disk.
        posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    struct TPart
    {
        TFd Out, In;
    };
    std::string FOutName, FInName;
    TPart FParts[2];
    std::int64_t FInputSize = 0;
};

bool IsAscii(std::string_view text)
{
    // Compares as unsigned bytes, so any byte from 0x80 up fails.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

tessaro::TPackageKey KeyOfAsciiPassword(const std::string &password)
{
    // A password of 16 characters is keyed through UTF-16 and any other length through ANSI; for
    // ASCII both conversions give the same characters.
    if (password.size() != 16)
        return tessaro::PackageKeyFromAnsi(password);
    char16_t units[16];
    // Each ASCII byte widens to one UTF-16 unit, for example 'A' becomes 0x0041.
    std::copy(password.begin(), password.end(), units);
    return tessaro::PackageKeyFromUtf16(units);
}

} // namespace

std::optional<TFastDecrypt> FastDecryptArguments(int argc, char **argv)
{
    if (argc < 2 || std::string_view(argv[1]) != "decrypt")
        return std::nullopt;
    TFastDecrypt run;
    bool havePassword = false;
    int positional = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A second password, in either form, falls through to the "--" branch and makes the
        // arguments go to the full tool.
        if (arg == "--password" && i + 1 < argc && !havePassword) {
            run.Password = argv[++i];
            havePassword = true;
        } else if (arg.starts_with("--password=") && !havePassword) {
            // 11 is the length of "--password=". An empty password after it is still accepted.
            run.Password = arg.substr(11);
            havePassword = true;
        } else if (arg.starts_with("--") || positional == 2) {
            return std::nullopt;
        } else {
            (positional++ == 0 ? run.In : run.Out) = arg;
        }
    }
    if (positional != 2 || !havePassword || !IsAscii(run.Password))
        return std::nullopt;
    return run;
}

int RunFastDecrypt(const TFastDecrypt &run)
{
    try {
        // The files are closed when this object leaves the try block, on success and on failure
        // alike.
        TFdCipherFiles files(run.Out, run.In);
        tessaro::DecryptFiles(files, KeyOfAsciiPassword(run.Password));
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return ExitError;
}

} // namespace tessaro::pack

// The package cipher. Arbitrary bytes are decrypted, streamed in pieces whose sizes the input
// chooses, and must give the same plaintext as the whole-buffer form, one byte per body byte.
// The same bytes are then encrypted in pieces and must decrypt back to themselves.
#include "fuzzsupport.h"
#include "package/packagecipher.h"

#include <vector>

using namespace tessaro;
using tessaro::fuzz::Check;

namespace {

const QString Password = QStringLiteral("fuzz password");

// Feeds text through Update in pieces of 1 to 64 bytes taken from sizes, then Final.
template<typename TCipher> QByteArray Stream(TCipher &cipher, const QByteArray &text, fuzz::TInputReader &sizes)
{
    QByteArray out;
    std::vector<std::uint8_t> buffer;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype piece = std::min<qsizetype>(1 + sizes.Byte() % 64, text.size() - pos);
        buffer.resize(TCipher::MaxOutput(std::size_t(piece)));
        const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t *>(text.constData() + pos),
                                               std::size_t(piece));
        const std::size_t written = cipher.Update(in, buffer.data());
        Check(written <= buffer.size(), "Update stays within MaxOutput");
        out.append(reinterpret_cast<const char *>(buffer.data()), qsizetype(written));
        pos += piece;
    }
    buffer.assign(TCipher::MaxOutput(0), 0);
    const std::size_t written = cipher.Final(buffer.data());
    Check(written <= buffer.size(), "Final stays within MaxOutput(0)");
    out.append(reinterpret_cast<const char *>(buffer.data()), qsizetype(written));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::TInputReader input(data, size);
    // The front of the input chooses the piece sizes; the rest is the text.
    const QByteArray sizeBytes = input.Bytes(input.Byte() % 32);
    const QByteArray text = input.Rest();
    static const TPackageKey key = PackageKey(Password);

    // Decryption of whatever arrives.
    {
        fuzz::TInputReader sizes(reinterpret_cast<const uint8_t *>(sizeBytes.constData()), size_t(sizeBytes.size()));
        TPackageDecryptor decryptor(key);
        bool refused = false;
        QByteArray streamed;
        try {
            streamed = Stream(decryptor, text, sizes);
        } catch (const ECipherError &e) {
            Check(e.Kind() == ECipherError::TKind::Package, "only a file the format cannot have made is refused");
            refused = true;
        }
        const bool impossible = text.size() >= 1 && text.size() <= qsizetype(PackageNonceSize);
        Check(refused == impossible, "exactly the files of 1 to 8 bytes are refused");
        if (!refused) {
            Check(streamed.size() == std::max<qsizetype>(text.size() - qsizetype(PackageNonceSize), 0),
                  "the plaintext is as long as the body");
            Check(streamed == DecryptPackageData(text, Password), "piece sizes do not change the plaintext");
        }
    }

    // Encryption with a nonce from the input, then decryption, gives the text back.
    {
        fuzz::TInputReader sizes(reinterpret_cast<const uint8_t *>(sizeBytes.constData()), size_t(sizeBytes.size()));
        TPackageNonce nonce {};
        for (std::size_t i = 0; i < nonce.size(); ++i)
            nonce[i] = std::uint8_t(i < std::size_t(sizeBytes.size()) ? sizeBytes[qsizetype(i)] : 0);
        TPackageEncryptor encryptor(key, nonce);
        const QByteArray cipher = Stream(encryptor, text, sizes);
        Check(cipher.size() == (text.isEmpty() ? 0 : text.size() + qsizetype(PackageNonceSize)),
              "the file is the nonce and a body as long as the text");
        Check(cipher == EncryptPackageData(text, Password, nonce), "piece sizes do not change the ciphertext");
        Check(DecryptPackageData(cipher, Password) == text, "decrypt(encrypt(x)) == x");
    }
    return 0;
}

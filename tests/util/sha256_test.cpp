#include "util/fileio.h"
#include "util/sha256.h"

#include "testenv.h"

#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>

using namespace tessaro;

namespace {

QString Reference(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Contents around the file reader's 1 MiB piece, hashed from memory, in parts and from a file,
// must all give Qt's digest.
TEST(Sha256, MatchesTheReferenceInMemoryInPartsAndFromFiles)
{
    EXPECT_EQ(Sha256Hex(QByteArray("abc")),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    const QString dir = test::NewTempDir();
    for (const qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(1 << 20), qsizetype((1 << 20) + 3)}) {
        SCOPED_TRACE(size);
        QByteArray data(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            data[i] = char((i * 131) ^ (i >> 9));
        EXPECT_EQ(Sha256Hex(data), Reference(data));

        TSha256 parts;
        parts.AddData(QByteArrayView(data).first(size / 3));
        parts.AddData(QByteArrayView(data).sliced(size / 3));
        EXPECT_EQ(parts.HexResult(), Reference(data));

        QFile file(dir + QStringLiteral("/data"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
        file.close();
        EXPECT_EQ(FileSha256(file.fileName()), Reference(data));
    }
    EXPECT_TRUE(FileSha256(dir + QStringLiteral("/missing")).isEmpty());
}

// Blocks handed over in turns, more of them than ever wait at once, come out as the digest of
// everything in order; the blocks given back are empty, ready to be filled again.
TEST(Sha256, InTheBackgroundKeepsTheOrderOfTheBlocks)
{
    QByteArray all;
    TBackgroundSha256 hash;
    std::vector<char> block;
    for (int i = 0; i < 40; ++i) {
        block.assign(std::size_t(1000 + i * 977), char(i * 7));
        all.append(block.data(), qsizetype(block.size()));
        block = hash.Exchange(std::move(block));
        EXPECT_TRUE(block.empty());
    }
    EXPECT_EQ(hash.HexResult(), Reference(all));

    TBackgroundSha256 nothing;
    EXPECT_EQ(nothing.HexResult(), Reference({}));
}

} // namespace

#pragma once

// What every fuzz target shares: a private environment, a user-interface port that drops its
// messages, the failure report for a broken invariant, and a reader that carves structured
// choices (piece sizes, modes) out of the fuzzer's bytes.

#include "util/uiport.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace tessaro::fuzz {

// Stops the process with the invariant's text (each names one check): libFuzzer saves the input
// as a crash, the replay test fails.
void Check(bool condition, const char *what);

// The port the parsers report through: it counts the messages and shows none.
IUserInterface &QuietUi();
// Messages the parsers showed through QuietUi() since the last call.
int TakeMessageCount();

// A fresh empty folder below the sandbox; removed with everything in it when the object goes.
class TScratchDir
{
public:
    TScratchDir();
    ~TScratchDir();
    TScratchDir(const TScratchDir &) = delete;
    TScratchDir &operator=(const TScratchDir &) = delete;
    const QString &Path() const { return FPath; }

private:
    QString FPath;
};

void WriteFileBytes(const QString &path, const QByteArray &bytes);

// Takes bytes from the front of the input.
class TInputReader
{
public:
    TInputReader(const uint8_t *data, size_t size)
        : FData(data)
        , FSize(size)
    { }
    size_t Remaining() const { return FSize - FPos; }
    // One byte, 0 when the input is used up.
    uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    // Up to n bytes.
    QByteArray Bytes(size_t n);
    QByteArray Rest() { return Bytes(Remaining()); }

private:
    const uint8_t *FData;
    size_t FSize;
    size_t FPos = 0;
};

} // namespace tessaro::fuzz

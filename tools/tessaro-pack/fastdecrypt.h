#pragma once

// `tessaro-pack decrypt IN OUT --password P` without Qt: the same files, messages and exit
// statuses as the full tool, from a process that starts in a fraction of the time.

#include <optional>
#include <string>

namespace tessaro::pack {

struct TFastDecrypt
{
    std::string In, Out, Password;
};

// The arguments after the program's name when they ask for exactly what the fast path does: a
// decryption with a password given in ASCII (where every code page agrees on the key). Anything
// else, usage errors included, is left to the full tool.
std::optional<TFastDecrypt> FastDecryptArguments(int argc, char **argv);

// Decrypts and returns the exit status; a failure is told on standard error.
int RunFastDecrypt(const TFastDecrypt &run);

} // namespace tessaro::pack

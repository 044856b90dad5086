// tessaro-pack on Linux: a decryption with a password given is done here, without Qt; every
// other command goes to the full tool, tessaro-pack-commands, which takes this process over.
// Loading Qt and its libraries costs about as much as decrypting a member of 30 MiB, and
// decryption is what scripts run most.
#include "fastdecrypt.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int ExitError = 1;

std::string OwnFolder()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string self(path, std::size_t(n));
    return self.substr(0, self.rfind('/'));
}

} // namespace

int main(int argc, char **argv)
{
    if (const auto run = tessaro::pack::FastDecryptArguments(argc, argv))
        return tessaro::pack::RunFastDecrypt(*run);
    // Beside this program in the build tree; under lib/tessaro once installed.
    const std::string folder = OwnFolder();
    int failure = ENOENT;
    for (const char *place : {"/", "/../lib/tessaro/"}) {
        const std::string full = folder + place + "tessaro-pack-commands";
        execv(full.c_str(), argv);
        if (errno != ENOENT)
            failure = errno;
    }
    std::fprintf(stderr, "tessaro-pack: the full tool (tessaro-pack-commands) cannot be started: %s\n",
                 std::strerror(failure));
    return ExitError;
}

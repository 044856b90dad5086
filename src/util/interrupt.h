#pragma once

// Ctrl+C (SIGINT) and SIGTERM as a request to stop, for work that must clean up after itself:
// while a TInterruptScope lives the signals only raise a flag, and long loops (downloads,
// unpacking, decryption, copies) look at it between blocks and stop with the silent abort, so the
// ordinary clean-up of the temporary folder and the cache runs.

namespace tessaro {

class TInterruptScope
{
public:
    // Scopes nest; the outermost installs the handlers, and its end puts back what was there
    // before and forgets the request.
    TInterruptScope();
    ~TInterruptScope();
    TInterruptScope(const TInterruptScope &) = delete;
    TInterruptScope &operator=(const TInterruptScope &) = delete;
};

// A line written to standard error when a request arrives, so that a run which defers it (a check
// in the middle of a flash, a prompt waiting for its answer) says why it goes on. Must outlive
// every scope; nullptr (the default) writes nothing.
void SetInterruptNotice(const char *text);

// True once SIGINT or SIGTERM arrived inside a scope, until the outermost scope ends.
bool InterruptRequested();

// Raises EAbort when an interrupt was requested. Safe to call from any thread.
void StopIfInterrupted();

} // namespace tessaro

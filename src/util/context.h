#pragma once

namespace tessaro {

class IClock;
class ILog;
class IUserInterface;
class TProgramSettings;

// What the program's logic works with, built once by each entry point (the two programs, the
// tools and the test fixtures) and handed down at construction or as a parameter. It holds
// references only, so that every layer may take it; code that talks to a register takes the
// device layer's TDeviceContext, which adds the driver host.
struct TContext
{
    IUserInterface &Ui;
    IClock &Clock;
    TProgramSettings &Settings;
    ILog &Log;
};

} // namespace tessaro

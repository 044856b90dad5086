#pragma once

namespace tessaro {

class IClock;
class ILog;
class IUserInterface;
class TDriverHost;
class TProgramSettings;

// What the program's logic works with, built once by each entry point (the two programs, the
// tools and the test fixtures) and handed down at construction or as a parameter. It holds
// references only, so that every layer may take it; the driver host's type is completed by
// device/untdriver.h where the driver is used.
struct TContext
{
    IUserInterface &Ui;
    IClock &Clock;
    TProgramSettings &Settings;
    ILog &Log;
    TDriverHost &Driver;
};

} // namespace tessaro

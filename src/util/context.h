#pragma once

namespace tessaro {

class IClock;
class IUserInterface;
class TDriverHost;
class TLogFile;
class TProgramSettings;

// What the program's logic works with, built once by each entry point (the two programs, the
// tools and the test fixtures) and handed down at construction or as a parameter. It holds
// references only, so that every layer may take it: the driver's and the log's types are
// completed by device/untdriver.h and log/logfile.h where they are used.
struct TContext
{
    IUserInterface &Ui;
    IClock &Clock;
    TProgramSettings &Settings;
    TLogFile &Log;
    TDriverHost &Driver;
};

} // namespace tessaro

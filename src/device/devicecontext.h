#pragma once

#include "util/context.h"

namespace tessaro {

class TDriverHost;

// The context of the code that talks to a register: the run's context and the driver host its
// entry point made (the driver is made on first use; device/untdriver.h completes the type).
// Code that needs no register takes the plain TContext, which names nothing of this layer.
struct TDeviceContext : TContext
{
    TDeviceContext(IUserInterface &ui, IClock &clock, TProgramSettings &settings, ILog &log, TDriverHost &driver)
        : TContext {ui, clock, settings, log}
        , Driver(driver)
    { }
    TDeviceContext(const TContext &context, TDriverHost &driver)
        : TContext(context)
        , Driver(driver)
    { }

    TDriverHost &Driver;
};

} // namespace tessaro

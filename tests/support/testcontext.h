#pragma once

#include "device/untdriver.h"
#include "util/context.h"

namespace tessaro::test {

// What a test hands to the code under test: the scripted user interface and the fake clock that
// are reset before each test, the program's settings and log, and a driver host of its own whose
// driver the factory makes on first use (none given: no driver can be made).
class TTestContext
{
public:
    explicit TTestContext(TMirvaltBackendFactory factory = nullptr);
    TTestContext(const TTestContext &) = delete;
    TTestContext &operator=(const TTestContext &) = delete;

    operator TContext &() { return Context; }
    TDriver &Drv() { return Driver.Get(); }

    TDriverHost Driver;
    TContext Context;
};

} // namespace tessaro::test

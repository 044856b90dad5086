#pragma once

#include "device/devicecontext.h"
#include "device/untdriver.h"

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

    operator TDeviceContext &() { return Context; }
    TDriver &Drv() { return Driver.Get(); }

    TDriverHost Driver;
    TDeviceContext Context;
};

} // namespace tessaro::test

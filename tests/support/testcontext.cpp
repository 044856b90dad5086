/*
 * Builds the driver host on the fake clock, then the device context over it with the shared fakes,
 * settings and log.
 */
#include "testcontext.h"

#include "fakeclock.h"
#include "fakeui.h"
#include "log/logfile.h"
#include "util/settings.h"

namespace tessaro::test {

TTestContext::TTestContext(TMirvaltBackendFactory factory)
    : Driver(std::move(factory), FakeClock())
    , Context(Ui(), FakeClock(), ProcessSettings(), LogFile(), Driver)
{ }

} // namespace tessaro::test

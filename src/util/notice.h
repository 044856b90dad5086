#pragma once

#include "errors.h"

namespace tessaro {

// An ending the user asked for (a download cancelled): the error boundary tells it as
// information, not as an error.
class ENotice : public Exception
{
public:
    using Exception::Exception;
};

} // namespace tessaro

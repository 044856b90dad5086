#pragma once

// Byte bounds on what the network may hand us in memory: the reading policy's bounds, met while
// an answer arrives, so a server that streams without end is stopped at the bound.
#include "util/jsonread.h"

namespace tessaro {

inline qint64 CatalogueMaxBytes()
{
    return InputMaxBytes(TInputKind::Catalogue);
}

inline qint64 ServiceAnswerMaxBytes()
{
    return InputMaxBytes(TInputKind::ServiceAnswer);
}

} // namespace tessaro

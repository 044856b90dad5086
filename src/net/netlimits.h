#pragma once

// Byte bounds on what the network may hand us in memory. A server that streams without end
// meets the bound while the answer arrives, never after it has been collected.
#include <QString>
#include <QtGlobal>

namespace tessaro {

inline const QString CatalogueMaxBytesKey = QStringLiteral("Limits/CatalogueMaxBytes");
inline const QString ServiceAnswerMaxBytesKey = QStringLiteral("Limits/ServiceAnswerMaxBytes");
inline constexpr qint64 DefaultCatalogueMaxBytes = 4 * 1024 * 1024;
inline constexpr qint64 DefaultServiceAnswerMaxBytes = 1024 * 1024;

// The settings above; a missing, malformed or non-positive value gives the default.
qint64 CatalogueMaxBytes();
qint64 ServiceAnswerMaxBytes();

} // namespace tessaro

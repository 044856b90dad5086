#pragma once

// The printable certificate of a device check ("акт"): what was done to which register, for the
// engineer and the customer to sign. Built from the check's history record alone, so it can be
// made at the end of the check or at any time later.

#include "app/updatehistory.h"

#include <QString>

namespace tessaro {

// The check wrote an image to the register (or started to): the checks a certificate is offered for.
bool FlashedAnything(const THistoryRecord &record);

// The document as rich text (Qt's HTML subset). Outside text is escaped; a member the record
// lacks (records of older versions) shows as "—".
QString CertificateHtml(const THistoryRecord &record);

// A file name to suggest for the certificate: "акт-<serial>-<yyyyMMdd-HHmm of the check>.pdf".
QString CertificateFileName(const THistoryRecord &record);

// Writes the certificate as an A4 PDF to path, replacing the file only once the whole document is
// written. Needs a QGuiApplication (the fonts); it may run on the offscreen platform. False with
// the path and the system's reason in error when it cannot be written.
bool WriteCertificate(const THistoryRecord &record, const QString &path, QString *error);

} // namespace tessaro

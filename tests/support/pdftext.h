#pragma once

#include <QString>

namespace tessaro::test {

// The text of a PDF as poppler-utils' pdftotext reads it, for checking what a document says. A
// missing pdftotext, or one that fails, fails the running test (and gives empty text): the
// documents' tests must never pass by being skipped.
QString PdfText(const QString &pdfPath);

// text with every run of white space taken out, so that a value the page wrapped still matches.
QString Unspaced(const QString &text);

} // namespace tessaro::test

#pragma once

#include <QString>
#include <QStringList>

namespace tessaro::test {

// The text of a PDF as poppler-utils' pdftotext reads it, for checking what a document says. A
// missing pdftotext, or one that fails, fails the running test (and gives empty text): the
// documents' tests must never pass by being skipped.
QString PdfText(const QString &pdfPath);

// The same text with -layout: a table's row stays on one line, its cells in their columns.
QString PdfLayoutText(const QString &pdfPath);

// The lines of text that hold label (with -layout text, the rows of a table that do).
QStringList LinesWith(const QString &text, const QString &label);

// text with every run of white space taken out, so that a value the page wrapped still matches.
QString Unspaced(const QString &text);

// The words of text written in Latin letters (a run of letters and digits holding a Latin letter)
// that are none of allowed and no word of any of values. The technical texts a customer's paper
// may carry (a serial, a digest, an address, a file name, "SHA", "DFU") go into allowed or values;
// any other such word is English where Russian was due.
QStringList LatinWordsBeyond(const QString &text, const QStringList &allowed, const QStringList &values);

} // namespace tessaro::test

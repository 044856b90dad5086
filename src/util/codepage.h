#pragma once

#include <QByteArray>
#include <QString>

namespace tessaro {

// The program's single-byte code pages: texts that come from or go to the device, rules and
// table values are held in the ANSI code page; console tools write in the OEM code page.
inline constexpr int AnsiCodePage = 1251;
inline constexpr int OemCodePage = 866;

// A character the code page lacks becomes '?', as the system's conversion does.
QByteArray ToAnsi(const QString &text);
QString FromAnsi(const QByteArray &bytes);
QByteArray ToOem(const QString &text);
QString FromOem(const QByteArray &bytes);

// Unicode code point of one byte of the code page (bytes below 128 are ASCII).
char16_t AnsiToUnicode(unsigned char byte);
char16_t OemToUnicode(unsigned char byte);

} // namespace tessaro

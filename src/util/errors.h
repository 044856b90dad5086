#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace tessaro {

// Base of every exception the program raises on purpose. The message is what a user sees when
// an event handler's boundary catches it, so it is kept as the exact text.
class Exception : public std::exception
{
public:
    explicit Exception(QString message)
        : FMessage(std::move(message))
        , FUtf8(FMessage.toUtf8())
    { }
    const QString &Message() const noexcept { return FMessage; }
    const char *what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

// A silent abort: every handler boundary catches it and shows nothing.
class EAbort : public Exception
{
public:
    EAbort()
        : Exception(QStringLiteral("Operation aborted"))
    { }
};

// A text that cannot be converted to a number or a date.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

// A file or folder operation that failed.
class EInOutError : public Exception
{
public:
    using Exception::Exception;
};

} // namespace tessaro

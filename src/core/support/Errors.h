#pragma once

#include <QString>

#include <exception>
#include <string>

namespace quilldara {

// Base of every error this program throws; what() is the message shown to the user.
class Error : public std::exception
{
public:
    explicit Error(QString description)
        : m_description(std::move(description))
        , m_utf8(m_description.toStdString())
    {
    }
    const QString &description() const noexcept { return m_description; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_description;
    std::string m_utf8;
};

// An error that passes through as the platform reported it (transport, file system, process start).
class PlatformError : public Error
{
public:
    PlatformError(QString domain, int code, QString description)
        : Error(std::move(description))
        , m_domain(std::move(domain))
        , m_code(code)
    {
    }
    const QString &domain() const noexcept { return m_domain; }
    int code() const noexcept { return m_code; }

private:
    QString m_domain;
    int m_code;
};

// An HTTP answer whose status lies outside 200-299.
class HttpStatusError : public Error
{
public:
    explicit HttpStatusError(int statusCode)
        : Error(QStringLiteral("The server answered with HTTP status %1.").arg(statusCode))
        , m_statusCode(statusCode)
    {
    }
    int statusCode() const noexcept { return m_statusCode; }

private:
    int m_statusCode;
};

// The job was cancelled by its owner.
class Cancelled : public Error
{
public:
    Cancelled()
        : Error(QStringLiteral("The operation was cancelled."))
    {
    }
};

// A stored or received JSON value that does not have the expected form.
class DecodingError : public Error
{
public:
    using Error::Error;
};

namespace errors {
// The fixed platform errors of our own helpers.
inline const QString ownDomain = QStringLiteral("Quilldara");
inline PlatformError sizeLimitExceeded()
{
    return PlatformError(ownDomain, 1, QStringLiteral("The answer exceeded its size limit."));
}
inline PlatformError notHttpAddress()
{
    return PlatformError(ownDomain, 2, QStringLiteral("Only http and https addresses can be fetched."));
}
} // namespace errors

} // namespace quilldara

/*
 * Prints Qt values as readable text in gtest messages. The overloads are global, like the Qt
 * types, so argument-dependent lookup finds them.
 */
#pragma once

// Readable gtest output for Qt value types; force-included into every test source.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <ostream>

inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}
inline void PrintTo(const QByteArray &value, std::ostream *os)
{
    *os << "QByteArray(\"" << value.toStdString() << "\")";
}
inline void PrintTo(const QUrl &value, std::ostream *os)
{
    *os << "QUrl(" << value.toString(QUrl::FullyEncoded).toStdString() << ')';
}
inline void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << '{';
    // A separator goes before each item but the first; an empty list prints {}.
    for (qsizetype i = 0; i < value.size(); ++i)
        *os << (i ? ", \"" : "\"") << value.at(i).toStdString() << '"';
    *os << '}';
}

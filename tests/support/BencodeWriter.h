/*
 * Builds bencoded bytes by nesting calls: integers and strings are encoded first, lists and
 * dictionaries wrap the results, and the torrent builders assemble whole descriptors from them.
 * Nothing is sorted or checked, so key order and repeated keys are up to the caller. The functions
 * share no state.
 */
#pragma once

#include <QByteArray>
#include <QList>

#include <initializer_list>
#include <utility>

// A small bencode writer for building descriptors in tests, valid or deliberately broken.
namespace quilldara::test::bencode {

inline QByteArray integer(qint64 value)
{
    return 'i' + QByteArray::number(value) + 'e';
}

// The prefix counts bytes, not characters: a UTF-8 "é" has length 2, and empty input gives "0:".
inline QByteArray string(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size()) + ':' + bytes;
}

// Elements already encoded.
inline QByteArray list(const QList<QByteArray> &elements)
{
    QByteArray out = "l";
    for (const QByteArray &element : elements)
        out += element;
    return out + 'e';
}

// Takes raw strings, unlike list: "a" and "bc" become l1:a2:bce.
inline QByteArray stringList(const QList<QByteArray> &strings)
{
    QList<QByteArray> encoded;
    for (const QByteArray &text : strings)
        encoded.append(string(text));
    return list(encoded);
}

// Raw keys with encoded values, written in the order given (sorted or not, repeated or not).
inline QByteArray dictionary(std::initializer_list<std::pair<QByteArray, QByteArray>> entries)
{
    QByteArray out = "d";
    for (const auto &[key, value] : entries)
        out += string(key) + value;
    return out + 'e';
}

// Takes a list built at run time, so callers can append optional entries first.
inline QByteArray dictionary(const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    QByteArray out = "d";
    for (const auto &[key, value] : entries)
        out += string(key) + value;
    return out + 'e';
}

struct File
{
    // One element for each path component, without slashes.
    QList<QByteArray> path;
    qint64 length = 0;
};

inline QByteArray fileList(const QList<File> &files)
{
    QList<QByteArray> encoded;
    for (const File &file : files)
        encoded.append(dictionary({ { "length", integer(file.length) }, { "path", stringList(file.path) } }));
    return list(encoded);
}

// A multi-file descriptor the way torrent creators write it (sorted keys, a pieces field).
inline QByteArray multiFileTorrent(const QByteArray &name, const QList<File> &files,
    const QList<QByteArray> &webSeeds = {}, const QByteArray &announce = "http://127.0.0.1:9/announce")
{
    QList<std::pair<QByteArray, QByteArray>> top { { "announce", string(announce) } };
    // "info" goes between "announce" and "url-list" to keep the keys in sorted order.
    top.append({ "info",
        dictionary({ { "files", fileList(files) }, { "name", string(name) }, { "piece length", integer(262144) },
            { "pieces", string(QByteArray(20, '\x01')) } }) });
    // Without web seeds the key is left out, not written as an empty list.
    if (!webSeeds.isEmpty())
        top.append({ "url-list", stringList(webSeeds) });
    return dictionary(top);
}

// Writes a smaller descriptor than multiFileTorrent: no announce, piece length or pieces.
inline QByteArray singleFileTorrent(const QByteArray &name, qint64 length, const QList<QByteArray> &webSeeds = {})
{
    QList<std::pair<QByteArray, QByteArray>> top {
        { "info", dictionary({ { "length", integer(length) }, { "name", string(name) } }) },
    };
    if (!webSeeds.isEmpty())
        top.append({ "url-list", stringList(webSeeds) });
    return dictionary(top);
}

} // namespace quilldara::test::bencode

#include "platform/ResidentMemory.h"

#include <QFile>

#include <limits>
#include <unistd.h>

namespace quilldara::ResidentMemory {

std::optional<quint64> currentBytes(const QString &statmPath)
{
    QFile file(statmPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "size resident shared text lib data dt", all in pages, on one short line.
    const QList<QByteArray> fields = file.read(4096).simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const quint64 pages = fields.at(1).toULongLong(&ok);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!ok || pageSize <= 0)
        return std::nullopt;
    if (pages > std::numeric_limits<quint64>::max() / static_cast<quint64>(pageSize))
        return std::nullopt;
    return pages * static_cast<quint64>(pageSize);
}

} // namespace quilldara::ResidentMemory

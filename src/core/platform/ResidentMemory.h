#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The process's own resident memory, as the kernel counts it.
namespace quilldara::ResidentMemory {

// Resident pages of /proc/self/statm (or a file of its form) times the page size; none when unreadable.
std::optional<quint64> currentBytes(const QString &statmPath = QStringLiteral("/proc/self/statm"));

} // namespace quilldara::ResidentMemory

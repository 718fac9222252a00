#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Finding the outside helper programs (the prober and the transcoder).
namespace quilldara::BinaryLocator {

// Where helpers are looked for, in order: "<exe dir>/helpers/", "<exe dir>/../libexec/quilldara/" (both only while
// an application object exists), then "/opt/homebrew/bin/", "/usr/local/bin/", "/usr/bin/".
QStringList defaultCandidateFolders();

// The absolute path of the first executable file named `name` in the folders, searched anew on every call.
// None when no folder has one, or when the name is empty or holds a slash.
std::optional<QString> find(const QString &name, const QStringList &candidateFolders = defaultCandidateFolders());

} // namespace quilldara::BinaryLocator

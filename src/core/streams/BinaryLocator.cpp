/*
 * Finds a helper program by trying a list of folders in order and taking the first match, so a
 * copy beside the application wins over one installed system-wide.
 */
#include "streams/BinaryLocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace quilldara::BinaryLocator {

QStringList defaultCandidateFolders()
{
    QStringList folders;
    if (QCoreApplication::instance()) {
        const QString executableFolder = QCoreApplication::applicationDirPath();
        folders << executableFolder + QStringLiteral("/helpers/")
                << executableFolder + QStringLiteral("/../libexec/quilldara/");
    }
    folders << QStringLiteral("/opt/homebrew/bin/") << QStringLiteral("/usr/local/bin/") << QStringLiteral("/usr/bin/");
    return folders;
}

std::optional<QString> find(const QString &name, const QStringList &candidateFolders)
{
    // A name is a file inside a folder, never a path of its own.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return std::nullopt;
    for (const QString &folder : candidateFolders) {
        // QDir takes an empty path as the current directory, which would bring the working folder
        // into the search.
        if (folder.isEmpty())
            continue;
        const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(name));
        const QFileInfo info(path);
        // Directories usually carry the execute permission too, so isExecutable() alone would
        // accept a folder of that name.
        if (info.isFile() && info.isExecutable())
            return path;
    }
    return std::nullopt;
}

} // namespace quilldara::BinaryLocator

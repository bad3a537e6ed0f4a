#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace platform::fs {

QString applicationSupportDirectory()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    if (!locations.isEmpty() && !locations.first().isEmpty())
        return locations.first();
    return QDir(homeDirectory()).filePath(QStringLiteral(".local/share"));
}

QString homeDirectory()
{
    return QDir::homePath();
}

QString temporaryDirectory()
{
    return QDir::tempPath();
}

std::expected<void, QString> createFolder(const QString& path)
{
    if (QFileInfo(path).isDir())
        return {};
    if (QDir().mkpath(path))
        return {};
    // QDir::mkpath does not say why; ask the file system for the first component that blocks.
    QFileInfo blocker(path);
    while (!blocker.exists() && blocker.absoluteFilePath() != blocker.absolutePath())
        blocker = QFileInfo(blocker.absolutePath());
    if (blocker.exists() && !blocker.isDir())
        return std::unexpected(QStringLiteral("“%1” exists and is not a folder.").arg(blocker.absoluteFilePath()));
    return std::unexpected(QStringLiteral("Could not create the folder “%1”.").arg(path));
}

std::expected<void, QString> removeItem(const QString& path)
{
    QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::unexpected(QStringLiteral("“%1” does not exist.").arg(path));
    if (info.isDir() && !info.isSymLink()) {
        if (QDir(path).removeRecursively())
            return {};
        return std::unexpected(QStringLiteral("Could not remove the folder “%1”.").arg(path));
    }
    QFile file(path);
    if (file.remove())
        return {};
    return std::unexpected(file.errorString());
}

qint64 itemSize(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return static_cast<qint64>(st.st_size);
}

bool isFolder(const QString& path)
{
    return QFileInfo(path).isDir();
}

std::expected<void, QString> writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return std::unexpected(file.errorString());
    }
    if (!file.commit())
        return std::unexpected(file.errorString());
    return {};
}

std::expected<QByteArray, QString> readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::unexpected(file.errorString());
    return bytes;
}

} // namespace platform::fs

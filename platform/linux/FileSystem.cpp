/*
 * Locates the user's standard folders and creates, inspects, removes, reads and writes items on
 * disk. Folder creation and removal go through Qt, while attributes, reading and writing use
 * system calls, which give control over links and special files. Failures come back as text for
 * the caller to show, except that itemSize() and itemKind() fold them into an ordinary value. No
 * state is kept between calls.
 */
#include "FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fs {

QString applicationSupportDirectory()
{
    // The first location is the user's own writable one ($XDG_DATA_HOME when set); the later ones
    // are shared by the system.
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
    // Climbs to the nearest ancestor that exists: for /a/notes/x/y with a plain file /a/notes, it
    // passes y and x and stops at notes. The root is its own parent, which ends the loop.
    while (!blocker.exists() && blocker.absoluteFilePath() != blocker.absolutePath())
        blocker = QFileInfo(blocker.absolutePath());
    if (blocker.exists() && !blocker.isDir())
        return std::unexpected(QStringLiteral("“%1” exists and is not a folder.").arg(blocker.absoluteFilePath()));
    return std::unexpected(QStringLiteral("Could not create the folder “%1”.").arg(path));
}

std::expected<void, QString> removeItem(const QString& path)
{
    QFileInfo info(path);
    // exists() follows links, so a link whose target is gone counts as missing; the second test
    // keeps such a link removable.
    if (!info.exists() && !info.isSymLink())
        return std::unexpected(QStringLiteral("“%1” does not exist.").arg(path));
    // isDir() follows links too. Without the link test, a link to a folder would have its target's
    // contents deleted; this way only the link goes, by the file branch below.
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

// The size of the item itself: a link is not followed and a folder's contents are not added up. A
// failed look-up gives 0, the same as an empty file.
qint64 itemSize(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return static_cast<qint64>(st.st_size);
}

ItemKind itemKind(const QString& path)
{
    struct stat st {};
    // Any lstat() failure counts as missing, an unsearchable parent folder included. A link is
    // reported as a link, whatever it points to.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return ItemKind::missing;
    if (S_ISREG(st.st_mode))
        return ItemKind::regularFile;
    if (S_ISDIR(st.st_mode))
        return ItemKind::folder;
    if (S_ISLNK(st.st_mode))
        return ItemKind::symbolicLink;
    return ItemKind::other;
}

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes a descriptor when it goes out of scope.
struct Descriptor
{
    // -1 means nothing to close. Do not copy a Descriptor: both copies would close the same
    // number.
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // write() may take only part of the bytes, so each round goes on from what is already
        // written.
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

// Readers see either the old file or the complete new one, since the bytes go to a temporary file
// that is then renamed over the target. With `flushed`, they reach the disk before the rename. The
// result is a new file with mode 0644 less the umask, not the old file's mode.
std::expected<void, QString> writeFileAtomically(const QString& path, const QByteArray& bytes, bool flushed)
{
    const QFileInfo target(path);
    // Holding the folder open keeps creation, rename and clean-up in one folder, even if its path
    // is renamed meanwhile. Sharing a folder also keeps the rename within one file system.
    Descriptor folder{::open(QFile::encodeName(target.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0)
        return std::unexpected(systemText(errno));
    const QByteArray name = QFile::encodeName(target.fileName());
    QByteArray temporary;
    Descriptor file;
    for (int round = 0; round < 16 && file.fd < 0; ++round) {
        temporary = ".orvanta-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".tmp";
        // O_EXCL refuses a name already in use, so no existing file is overwritten; only that
        // clash is tried again with a new random name.
        file.fd = ::openat(folder.fd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (file.fd < 0 && errno != EEXIST)
            return std::unexpected(systemText(errno));
    }
    if (file.fd < 0)
        return std::unexpected(systemText(EEXIST));
    if (!writeAll(file.fd, bytes) || (flushed && ::fsync(file.fd) != 0)) {
        // Saved first, because unlinkat() may overwrite errno.
        const int error = errno;
        ::unlinkat(folder.fd, temporary.constData(), 0);
        return std::unexpected(systemText(error));
    }
    // rename() replaces a link at the target's place with the file, it does not follow it.
    if (::renameat(folder.fd, temporary.constData(), folder.fd, name.constData()) != 0) {
        const int error = errno;
        ::unlinkat(folder.fd, temporary.constData(), 0);
        return std::unexpected(systemText(error));
    }
    return {};
}

std::expected<QByteArray, QString> readWholeFile(const QString& path, qint64 maximumBytes)
{
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    Descriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        return std::unexpected(systemText(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return std::unexpected(systemText(errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(QStringLiteral("“%1” is not a regular file.").arg(path));
    const QString tooLarge = QStringLiteral("“%1” is larger than %2 bytes.").arg(path).arg(maximumBytes);
    // A file of exactly `maximumBytes` is accepted. This early test spares reading a file already
    // known to be too large.
    if (st.st_size > maximumBytes)
        return std::unexpected(tooLarge);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(systemText(errno));
        if (n == 0)
            break;
        bytes.append(buffer, n);
        if (bytes.size() > maximumBytes) // grown since it was measured
            return std::unexpected(tooLarge);
    }
    return bytes;
}

} // namespace platform::fs

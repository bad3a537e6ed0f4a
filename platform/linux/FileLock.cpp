#include "FileLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::expected<FileLock, QString> FileLock::tryLock(const QString& path, const QString& busyMessage)
{
    const QByteArray name = QFile::encodeName(path);
    // flock() locks belong to the open file description, so two opens in this very process
    // exclude each other as well as two processes do. Because unlockAndRemove() deletes the
    // file, a lock won on a file that was unlinked meanwhile is worthless: retry on the new one.
    for (int round = 0; round < 16; ++round) {
        // Not through a link, and without waiting on a FIFO: whatever is not a regular file at
        // the lock's place is no lock of ours, and is replaced.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0 && errno == ELOOP) {
            ::unlink(name.constData());
            continue;
        }
        if (fd < 0)
            return std::unexpected(systemText(errno));
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) {
            ::close(fd);
            ::unlink(name.constData());
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return std::unexpected(busyMessage);
            return std::unexpected(systemText(error));
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(name.constData(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return FileLock(fd, path);
        ::close(fd);
    }
    return std::unexpected(busyMessage);
}

void FileLock::inheritInChild() const
{
    if (m_fd >= 0)
        ::fcntl(m_fd, F_SETFD, 0);
}

void FileLock::unlockAndRemove()
{
    if (m_fd < 0)
        return;
    // Unlink first, while still holding the lock, so that nobody can win a lock on this inode
    // after we let go and then believe the path is theirs.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(std::exchange(m_fd, -1));
}

} // namespace platform

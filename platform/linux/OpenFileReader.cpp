/*
 * Reads a regular file at given offsets through one descriptor, and describes a file by device,
 * inode, size and change time. That description can be taken from a path or from the open
 * descriptor, so comparing the two shows whether the path still names the file being read. open()
 * has to succeed before readAt().
 */
#include "OpenFileReader.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fs {

namespace {

std::optional<FileIdentity> identityFrom(const struct stat& status)
{
    if (!S_ISREG(status.st_mode))
        return std::nullopt;
    return FileIdentity{static_cast<quint64>(status.st_dev), static_cast<quint64>(status.st_ino),
                        static_cast<qint64>(status.st_size),
                        static_cast<qint64>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec};
}

} // namespace

std::optional<FileIdentity> identityAt(const QString& path)
{
    struct stat status{};
    // lstat looks at a link itself, which then has no identity, just as open() refuses one.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return identityFrom(status);
}

OpenFileReader::~OpenFileReader()
{
    close();
}

bool OpenFileReader::open(const QString& path)
{
    close();
    m_descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A folder can be opened read-only too; having no identity, it is closed again.
    if (m_descriptor >= 0 && !identity()) {
        close();
        return false;
    }
    return m_descriptor >= 0;
}

void OpenFileReader::close()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

std::optional<FileIdentity> OpenFileReader::identity() const
{
    struct stat status{};
    if (m_descriptor < 0 || ::fstat(m_descriptor, &status) != 0)
        return std::nullopt;
    return identityFrom(status);
}

qint64 OpenFileReader::readAt(qint64 offset, char* into, qint64 size) const
{
    for (;;) {
        // pread may give fewer bytes than asked for, 0 at the end and -1 on failure.
        const ssize_t got = ::pread(m_descriptor, into, static_cast<size_t>(size), offset);
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

} // namespace platform::fs

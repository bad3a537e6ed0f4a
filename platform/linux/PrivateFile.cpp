/*
 * Reads a small file whole and replaces one whole. Reading opens the path without following a
 * final link, then checks type and size on the open descriptor. Writing fills a temporary file
 * beside the target and renames it over the target, so a reader finds the old content or the new,
 * not a mixture.
 */
#include "PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::privatefile {

namespace {

// The error is a parameter because building the text may itself change errno.
QString systemError(const QString& path, int error)
{
    return QStringLiteral("“%1”: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

// Sole owner of a descriptor; a copy would close the same number twice.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

} // namespace

// A missing file is no error: it gives an empty optional, while an empty file gives empty bytes.
std::expected<std::optional<QByteArray>, QString> readRegularFile(const QString& path, qint64 maxBytes)
{
    const QByteArray encoded = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO planted at the path must not hang; the type check below refuses it.
    Descriptor fd(::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        const int error = errno;
        if (error == ENOENT)
            return std::optional<QByteArray>();
        if (error == ELOOP)
            return std::unexpected(QStringLiteral("“%1” is a symbolic link.").arg(path));
        return std::unexpected(systemError(path, error));
    }
    struct stat st {};
    // Asking the descriptor, not the path, ties the checks to the very file that is read.
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(systemError(path, errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(QStringLiteral("“%1” is not a regular file.").arg(path));
    if (st.st_size > maxBytes)
        return std::unexpected(QStringLiteral("“%1” is larger than %2 bytes.").arg(path).arg(maxBytes));

    QByteArray bytes;
    // The size is only a first guess. A file of 100 bytes fills the buffer, which grows to 4196;
    // the next read returns 0 and the result is cut back to 100.
    bytes.resize(static_cast<qsizetype>(st.st_size));
    qsizetype filled = 0;
    for (;;) {
        // One byte of room past the expected size tells a file that grew since fstat.
        if (filled == bytes.size()) {
            if (bytes.size() > maxBytes)
                return std::unexpected(QStringLiteral("“%1” is larger than %2 bytes.").arg(path).arg(maxBytes));
            bytes.resize(bytes.size() + 4096);
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(systemError(path, errno));
        }
        if (n == 0)
            break;
        filled += n;
    }
    // Growing by 4096 can overshoot the limit: with a limit of 100, a file that grew to 150 fits
    // the buffer and is refused only here.
    if (filled > maxBytes)
        return std::unexpected(QStringLiteral("“%1” is larger than %2 bytes.").arg(path).arg(maxBytes));
    bytes.truncate(filled);
    return std::optional<QByteArray>(std::move(bytes));
}

std::expected<void, QString> writeAtomically(const QString& path, const QByteArray& bytes)
{
    const QFileInfo target(path);
    if (!QDir().mkpath(target.absolutePath()))
        return std::unexpected(QStringLiteral("Could not create the folder “%1”.").arg(target.absolutePath()));

    // The same folder means the same file system, which rename needs. mkostemp overwrites the X's
    // in place, so this then holds the real name.
    QByteArray temporary = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                                             QStringLiteral(".XXXXXX"));
    // mkstemp creates the file with mode 0600 whatever the umask, so the content is never readable
    // by others, not even for a moment.
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(systemError(target.absolutePath(), errno));
    // The caller's errno arrives as an argument, before unlink can change it.
    auto discard = [&](int error) {
        ::unlink(temporary.constData());
        return std::unexpected(systemError(path, error));
    };
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return discard(errno);
        }
        written += n;
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    if (::fsync(fd.get()) != 0)
        return discard(errno);
    // Closing can still report a write error. Releasing first keeps the destructor from closing
    // the number again.
    if (::close(fd.release()) != 0)
        return discard(errno);
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        return discard(errno);
    return {};
}

} // namespace platform::privatefile

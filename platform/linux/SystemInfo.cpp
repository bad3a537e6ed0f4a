/*
 * Reads physical memory and free disk space from the system; both capacity queries give the same
 * figure here. A failed memory query gives 0, a failed disk query nullopt.
 */
#include "SystemInfo.h"

#include <QFile>

#include <sys/statvfs.h>
#include <unistd.h>

namespace platform::sys {

qint64 physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Widened before multiplying, so a 32-bit long cannot overflow.
    return static_cast<qint64>(pages) * static_cast<qint64>(pageSize);
}

static std::optional<qint64> unprivilegedFreeBytes(const QString& path)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for root and counts in f_frsize units.
    return static_cast<qint64>(st.f_bavail) * static_cast<qint64>(st.f_frsize);
}

std::optional<qint64> availableCapacityForImportantUsage(const QString& path)
{
    return unprivilegedFreeBytes(path);
}

std::optional<qint64> availableCapacity(const QString& path)
{
    return unprivilegedFreeBytes(path);
}

} // namespace platform::sys

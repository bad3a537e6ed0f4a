#pragma once
// Machine facts: physical memory and free space on a volume. Synchronous and cheap.

#include <QString>
#include <optional>

namespace platform::sys {

qint64 physicalMemoryBytes();

// Free bytes on the volume that holds the path, as the platform would grant them to important
// (user-requested) work, and as plain available capacity. Absent when the question fails.
// On Linux both questions are answered by the blocks available to unprivileged users.
std::optional<qint64> availableCapacityForImportantUsage(const QString& path);
std::optional<qint64> availableCapacity(const QString& path);

} // namespace platform::sys

#pragma once
// The one place that turns a byte count into text for the user, in the file style of the
// desktop's byte-count formatters: decimal units (1 KB = 1000 bytes), unit after the number.

#include <QString>

#include <optional>

namespace ByteFormatter {

// "Zero KB", "1 byte", "999 bytes", "12 KB", "3.4 MB", "42.81 GB", "1.2 TB".
QString size(qint64 bytes);
// The rate truncated to whole bytes (saturating at the 64-bit limits) as a size, then "/s".
QString speed(double bytesPerSecond);
// "—" when absent, not finite or not above 0; else mm:ss below an hour and h:mm:ss from there.
QString eta(std::optional<double> seconds);
// mm:ss below an hour and h:mm:ss from there (hours unlimited); a negative count reads 00:00.
QString clock(qint64 seconds);
// A double truncated toward zero into 64 bits, saturating at the limits; NaN gives 0.
qint64 saturatingTruncation(double value);

} // namespace ByteFormatter

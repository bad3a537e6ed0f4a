#pragma once
// The one place that turns a byte count into text for the user, in the file style of the
// desktop's byte-count formatters: decimal units (1 KB = 1000 bytes), unit after the number.

#include <QString>

namespace ByteFormatter {

// "Zero KB", "1 byte", "999 bytes", "12 KB", "3.4 MB", "42.81 GB", "1.2 TB".
QString size(qint64 bytes);

} // namespace ByteFormatter

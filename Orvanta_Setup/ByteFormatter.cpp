#include "ByteFormatter.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace ByteFormatter {

QString size(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    // The most negative count has no positive counterpart in 64 bits.
    const qint64 magnitude = bytes < 0 ? (bytes == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : -bytes) : bytes;
    if (magnitude < 1000)
        return QStringLiteral("%1 %2").arg(bytes).arg(magnitude == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));

    // Larger units show more digits, as the platform formatters do: whole kilobytes, one decimal
    // for megabytes, two from gigabytes on. Trailing zeros are dropped.
    struct Unit { const char* name; double scale; int decimals; };
    static constexpr Unit units[] = {
        {"KB", 1e3, 0}, {"MB", 1e6, 1}, {"GB", 1e9, 2}, {"TB", 1e12, 2}, {"PB", 1e15, 2},
    };
    const double value = static_cast<double>(bytes);
    const Unit* unit = &units[0];
    for (const Unit& candidate : units) {
        if (std::abs(value) >= candidate.scale)
            unit = &candidate;
    }
    double shown = value / unit->scale;
    const double factor = std::pow(10.0, unit->decimals);
    shown = std::round(shown * factor) / factor;
    // Rounding may carry into the next unit (999.96 GB -> 1 TB).
    if (std::abs(shown) >= 1000.0 && unit + 1 != std::end(units)) {
        ++unit;
        shown = std::round(value / unit->scale * std::pow(10.0, unit->decimals)) / std::pow(10.0, unit->decimals);
    }
    QString number = QLocale::c().toString(shown, 'f', unit->decimals);
    if (number.contains(u'.')) {
        while (number.endsWith(u'0'))
            number.chop(1);
        if (number.endsWith(u'.'))
            number.chop(1);
    }
    return number + u' ' + QLatin1StringView(unit->name);
}

qint64 saturatingTruncation(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is the first double past the 64-bit range; everything below it truncates exactly.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<qint64>::max();
    if (value < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

QString speed(double bytesPerSecond)
{
    return size(saturatingTruncation(bytesPerSecond)) + QStringLiteral("/s");
}

QString clock(qint64 seconds)
{
    // A clock set back behind the start would give negative fields; the time simply reads zero.
    const qint64 s = seconds < 0 ? 0 : seconds;
    const qint64 minutes = (s % 3600) / 60;
    const qint64 rest = s % 60;
    if (s < 3600)
        return QString::asprintf("%02lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(rest));
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(s / 3600), static_cast<long long>(minutes),
                             static_cast<long long>(rest));
}

QString eta(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0))
        return QStringLiteral("—");
    return clock(saturatingTruncation(*seconds));
}

} // namespace ByteFormatter

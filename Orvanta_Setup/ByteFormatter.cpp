#include "ByteFormatter.h"

#include <QLocale>

#include <cmath>

namespace ByteFormatter {

QString size(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const qint64 magnitude = bytes < 0 ? -bytes : bytes;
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

} // namespace ByteFormatter

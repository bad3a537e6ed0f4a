/*
 * Broadcasts one application's progress as a D-Bus signal that a launcher can show as a bar on its
 * icon. The last value is kept so that repeats send nothing, and no reply is awaited.
 */
#include "LauncherEntry.h"

#include <QDBusMessage>
#include <QVariantMap>

#include <algorithm>

namespace platform {

LauncherEntry::LauncherEntry(QString desktopFileId, QDBusConnection bus, QObject* parent)
    : QObject(parent), m_appUri(QStringLiteral("application://") + desktopFileId + QStringLiteral(".desktop")),
      m_bus(std::move(bus))
{
}

void LauncherEntry::setProgress(std::optional<double> fraction)
{
    if (fraction)
        fraction = std::clamp(*fraction, 0.0, 1.0);
    // Whole per mille steps: a bar a few hundred pixels wide shows no finer change.
    const auto step = [](std::optional<double> value) { return value ? std::optional<int>(int(*value * 1000)) : std::nullopt; };
    // The first call passes even with no value. After that 0.5004 and 0.5009 both give step 500,
    // so the second sends nothing.
    if (m_sentOnce && step(fraction) == step(m_shown))
        return;
    m_shown = fraction;
    m_sentOnce = true;
    if (!m_bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/canonical/unity/launcherentry/orvanta_setup"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties{{QStringLiteral("progress-visible"), fraction.has_value()}};
    // Without a value only progress-visible=false goes out.
    if (fraction)
        properties.insert(QStringLiteral("progress"), *fraction);
    signal << m_appUri << properties;
    m_bus.send(signal);
}

} // namespace platform

#include "DesktopFonts.h"

#include "FontConfiguration.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>

DesktopFonts::DesktopFonts()
{
    // The font database and the font matching are safe to use from any thread; what a thread
    // loads for its own texts stays in that thread's cache, so only the listing and the family's
    // name are what the main thread gains.
    m_reader = std::thread([this, started = m_start.get_future()]() mutable {
        platform::fonts::readConfiguration();
        const std::optional<QFont> font = started.get();
        if (!font)
            return;
        QFontDatabase::families();
        // From the configuration, without loading a font for it as QFontInfo would.
        m_family = platform::fonts::resolvedFamily(font->family());
        QMetaObject::invokeMethod(&m_mainThread, [this] {
            apply();
            for (const QFont& style : screenFonts())
                QFontMetricsF(style).height(); // loads the font into this thread's cache
        }, Qt::QueuedConnection);
    });
    if (QCoreApplication::instance())
        start();
}

DesktopFonts::~DesktopFonts()
{
    if (!m_started) {
        m_started = true;
        m_start.set_value(std::nullopt);
    }
    if (m_reader.joinable())
        m_reader.join();
}

void DesktopFonts::start()
{
    if (m_started)
        return;
    m_started = true;
    m_start.set_value(QGuiApplication::font());
}

void DesktopFonts::apply()
{
    if (m_applied)
        return;
    m_applied = true;
    start();
    m_reader.join();
    QFont font = QGuiApplication::font();
    if (!m_family.isEmpty())
        font.setFamilies({m_family});
    font.setPixelSize(bodyPixelSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferNoShaping);
    QGuiApplication::setFont(font);
}

QList<QFont> DesktopFonts::screenFonts()
{
    const QFont body = QGuiApplication::font();
    const auto styled = [&body](int pixelSize, bool bold) {
        QFont font = body;
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        return font;
    };
    QFont monospaced = body;
    monospaced.setFamilies({QStringLiteral("DejaVu Sans Mono")});
    return {styled(22, true), styled(15, true), body, styled(11, false), monospaced};
}

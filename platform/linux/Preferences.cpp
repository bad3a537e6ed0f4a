#include "Preferences.h"

#include "PrivateFile.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace platform::preferences {

namespace {

// Far above any real settings file; only a planted or runaway file reaches it.
constexpr qint64 maximumFileBytes = 16 * 1024 * 1024;

// QSettings opens the real file by path and would follow a link planted there, so it only ever
// sees a private copy of bytes read safely; the result is moved into place by a rename.
class SettingsCopy
{
public:
    static std::expected<std::unique_ptr<SettingsCopy>, QString> of(const Domain& domain)
    {
        std::unique_ptr<SettingsCopy> copy(new SettingsCopy);
        if (!copy->m_folder.isValid())
            return std::unexpected(QStringLiteral("Could not create a temporary folder."));
        auto current = privatefile::readRegularFile(location(domain), maximumFileBytes);
        if (!current)
            return std::unexpected(current.error());
        if (*current) {
            QFile file(copy->path());
            if (!file.open(QIODevice::WriteOnly) || file.write(**current) != (*current)->size())
                return std::unexpected(file.errorString());
        }
        copy->m_settings = std::make_unique<QSettings>(copy->path(), QSettings::IniFormat);
        if (copy->m_settings->status() != QSettings::NoError)
            return std::unexpected(QStringLiteral("“%1” is not a readable settings file.").arg(location(domain)));
        return copy;
    }

    QSettings& settings() { return *m_settings; }

    // The copy's bytes after the settings were written to it.
    std::expected<QByteArray, QString> commit()
    {
        m_settings->sync();
        if (m_settings->status() != QSettings::NoError)
            return std::unexpected(QStringLiteral("Could not write the settings."));
        QFile written(path());
        if (!written.open(QIODevice::ReadOnly))
            return std::unexpected(written.errorString());
        return written.readAll();
    }

private:
    SettingsCopy() = default;
    QString path() const { return m_folder.filePath(QStringLiteral("settings.conf")); }

    QTemporaryDir m_folder;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace

QString location(const Domain& domain)
{
    // The same place QSettings(NativeFormat, UserScope, organization, application) uses.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           domain.organization + QLatin1Char('/') + domain.application + QStringLiteral(".conf");
}

std::expected<std::optional<QVariant>, QString> copyValue(const Domain& domain, const QString& key)
{
    auto copy = SettingsCopy::of(domain);
    if (!copy)
        return std::unexpected(copy.error());
    if (!(*copy)->settings().contains(key))
        return std::optional<QVariant>();
    return std::optional<QVariant>((*copy)->settings().value(key));
}

std::expected<void, QString> setValue(const Domain& domain, const QString& key, const QByteArray& bytes)
{
    auto copy = SettingsCopy::of(domain);
    if (!copy)
        return std::unexpected(copy.error());
    (*copy)->settings().setValue(key, bytes);
    const auto written = (*copy)->commit();
    if (!written)
        return std::unexpected(written.error());
    return privatefile::writeAtomically(location(domain), *written);
}

} // namespace platform::preferences

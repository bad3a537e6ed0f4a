#include "ResumableDownloader.h"

#include "FileSystem.h"

#include <QVariant>

#include <algorithm>

ResumableDownloader::ResumableDownloader(QObject* parent)
    : QObject(parent)
{
}

ResumableDownloader::~ResumableDownloader() = default;

SetupError ResumableDownloader::DownloadError::transferFailed(const QString& message)
{
    return {SetupError::Domain::Download, QStringLiteral("Download failed: ") + message};
}

std::optional<double> ResumableDownloader::estimatedSecondsRemaining() const
{
    if (m_bytesPerSecond <= 0 || m_expectedBytes < 1)
        return std::nullopt;
    return std::max(0.0, static_cast<double>(m_expectedBytes - m_bytesDownloaded)) / m_bytesPerSecond;
}

QVariant ResumableDownloader::estimatedSecondsRemainingVariant() const
{
    const auto seconds = estimatedSecondsRemaining();
    return seconds ? QVariant(*seconds) : QVariant();
}

qint64 ResumableDownloader::fileSize(const QString& path)
{
    return platform::fs::itemSize(path);
}

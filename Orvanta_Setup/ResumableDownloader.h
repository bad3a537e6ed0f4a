#pragma once
// Brings one package into a file with /usr/bin/curl in resume mode, judging progress only by the
// file's size. Lives on the main thread; every member is used there. The model owns exactly one.

#include "SetupError.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <optional>

class ResumableDownloader : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int phaseCase READ phaseCase NOTIFY phaseChanged)
    Q_PROPERTY(QString phaseMessage READ phaseMessage NOTIFY phaseChanged)
    Q_PROPERTY(qint64 bytesDownloaded READ bytesDownloaded NOTIFY bytesDownloadedChanged)
    Q_PROPERTY(qint64 expectedBytes READ expectedBytes NOTIFY expectedBytesChanged)
    Q_PROPERTY(double bytesPerSecond READ bytesPerSecond NOTIFY bytesPerSecondChanged)
    Q_PROPERTY(QVariant estimatedSecondsRemaining READ estimatedSecondsRemainingVariant NOTIFY estimatedSecondsRemainingChanged)

public:
    struct Phase
    {
        enum Case { idle, downloading, paused, failed };
        Case kind = idle;
        QString message; // only for failed

        static Phase failedWith(QString text) { return {failed, std::move(text)}; }
        bool operator==(const Phase&) const = default;
    };

    struct DownloadError
    {
        // "Download failed: " + message
        static SetupError transferFailed(const QString& message);
    };

    explicit ResumableDownloader(QObject* parent = nullptr);
    ~ResumableDownloader() override;

    // Returns when the file at `destination` holds `expected` bytes. Fails with the cancellation
    // error after pause(), with DownloadError::transferFailed after 100 unproductive attempts in a
    // row, or with the file system's error when the destination cannot be prepared.
    QCoro::Task<Result<void>> download(QUrl url, QString destination, qint64 expected);
    // Returns at once; a running download() then ends with the cancellation error.
    void pause();

    Phase phase() const { return m_phase; }
    qint64 bytesDownloaded() const { return m_bytesDownloaded; }
    qint64 expectedBytes() const { return m_expectedBytes; }
    double bytesPerSecond() const { return m_bytesPerSecond; }
    std::optional<double> estimatedSecondsRemaining() const;

    // The size attribute of the item at `path` (no data is read); 0 when missing or unreadable.
    static qint64 fileSize(const QString& path);

signals:
    void phaseChanged();
    void bytesDownloadedChanged();
    void expectedBytesChanged();
    void bytesPerSecondChanged();
    void estimatedSecondsRemainingChanged();

private:
    int phaseCase() const { return m_phase.kind; }
    QString phaseMessage() const { return m_phase.message; }
    QVariant estimatedSecondsRemainingVariant() const;

    Phase m_phase;
    qint64 m_bytesDownloaded = 0;
    qint64 m_expectedBytes = 0;
    double m_bytesPerSecond = 0;
};

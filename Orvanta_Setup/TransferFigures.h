#pragma once
// What a transfer shows while it runs: its byte counts, its speed and, while attempts keep
// failing, the last error and when the next attempt comes. The downloader writes them; the
// screens read them. Main thread.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <optional>

class TransferFigures : public QObject
{
    Q_OBJECT

public:
    explicit TransferFigures(QObject* parent = nullptr) : QObject(parent) {}

    qint64 bytesDownloaded() const { return m_bytesDownloaded; }
    qint64 expectedBytes() const { return m_expectedBytes; }
    double bytesPerSecond() const { return m_bytesPerSecond; }
    // What is missing at the present speed; nothing while either is unknown.
    std::optional<double> estimatedSecondsRemaining() const;
    // The last non-empty error text of the current transfer; empty when none.
    QString lastError() const { return m_lastError.value_or(QString()); }
    int unproductiveAttempts() const { return m_unproductiveAttempts; }
    QDateTime nextAttemptAt() const { return m_nextAttemptAt; }

    void setBytesDownloaded(qint64 bytes);
    void setExpectedBytes(qint64 bytes);
    void setBytesPerSecond(double speed);
    void setLastError(std::optional<QString> text);
    void setUnproductiveAttempts(int attempts);
    void setNextAttemptAt(QDateTime when);

signals:
    void bytesDownloadedChanged();
    void expectedBytesChanged();
    void bytesPerSecondChanged();
    void estimatedSecondsRemainingChanged();
    void lastErrorChanged();
    void unproductiveAttemptsChanged();
    void nextAttemptAtChanged();

private:
    qint64 m_bytesDownloaded = 0;
    qint64 m_expectedBytes = 0;
    double m_bytesPerSecond = 0;
    std::optional<QString> m_lastError;
    int m_unproductiveAttempts = 0;
    QDateTime m_nextAttemptAt;
};

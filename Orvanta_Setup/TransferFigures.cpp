/*
 * Passes each new figure to assignObserved with its member and change signal; the byte and speed
 * setters use the returned flag to announce the estimate too, which is worked out on every read
 * and never stored.
 */
#include "TransferFigures.h"

#include "ObservedField.h"

#include <algorithm>

std::optional<double> TransferFigures::estimatedSecondsRemaining() const
{
    // Also keeps the division below from a zero speed.
    if (m_bytesPerSecond <= 0 || m_expectedBytes < 1)
        return std::nullopt;
    // With 1000 bytes expected, 400 downloaded and 200 per second this gives 3.0; a download past
    // the expected size gives 0, not a negative time.
    return std::max(0.0, static_cast<double>(m_expectedBytes - m_bytesDownloaded)) / m_bytesPerSecond;
}

// The estimate is made of the three counts: it changes with each of them.
void TransferFigures::setBytesDownloaded(qint64 bytes)
{
    if (assignObserved(this, m_bytesDownloaded, bytes, &TransferFigures::bytesDownloadedChanged))
        emit estimatedSecondsRemainingChanged();
}

void TransferFigures::setExpectedBytes(qint64 bytes)
{
    if (assignObserved(this, m_expectedBytes, bytes, &TransferFigures::expectedBytesChanged))
        emit estimatedSecondsRemainingChanged();
}

void TransferFigures::setBytesPerSecond(double speed)
{
    if (assignObserved(this, m_bytesPerSecond, speed, &TransferFigures::bytesPerSecondChanged))
        emit estimatedSecondsRemainingChanged();
}

void TransferFigures::setLastError(std::optional<QString> text)
{
    // No value and an empty text look the same through lastError().
    assignObserved(this, m_lastError, std::move(text), &TransferFigures::lastErrorChanged);
}

void TransferFigures::setUnproductiveAttempts(int attempts)
{
    assignObserved(this, m_unproductiveAttempts, attempts, &TransferFigures::unproductiveAttemptsChanged);
}

void TransferFigures::setNextAttemptAt(QDateTime when)
{
    assignObserved(this, m_nextAttemptAt, std::move(when), &TransferFigures::nextAttemptAtChanged);
}

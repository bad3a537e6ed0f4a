/*
 * Supplies real time: event-loop sleeps through QCoro, the current UTC time and a stall limit of
 * one minute.
 */
#include "DownloadPacer.h"

#include <QCoroTimer>

DownloadPacer::~DownloadPacer() = default;

QCoro::Task<> DownloadPacer::sleep(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}

QDateTime DownloadPacer::now() const
{
    return QDateTime::currentDateTimeUtc();
}

std::chrono::seconds DownloadPacer::stallLimit() const
{
    return std::chrono::seconds(60);
}

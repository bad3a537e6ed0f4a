#include "ResumableDownloader.h"

#include "ByteFormatter.h"
#include "ChildProcess.h"
#include "FileSystem.h"
#include "ProxyEnvironment.h"
#include "SystemInfo.h"
#include "Utf8Text.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QVariant>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr int maximumUnproductiveAttempts = 100;
constexpr int longestRetryWaitSeconds = 30;
constexpr auto retryWaitStep = 1s;
constexpr auto pollingPeriod = 800ms;
// The longest file name the file systems we meet accept, in bytes (NAME_MAX).
constexpr qsizetype maximumNameBytes = 255;
// Free space below this, on a volume that a transfer could not write to, is a full disk: curl
// writes in pieces far smaller than this.
constexpr qint64 fullDiskBytes = 1024 * 1024;
// How long the downloader's end waits for curl to end after SIGTERM; curl normally ends at once.
constexpr int curlExitGraceMilliseconds = 3000;

} // namespace

ResumableDownloader::ResumableDownloader(QObject* parent)
    : ResumableDownloader(std::make_shared<DownloadPacer>(), parent)
{
}

ResumableDownloader::ResumableDownloader(std::shared_ptr<DownloadPacer> pacer, QObject* parent)
    : QObject(parent), m_pacer(std::move(pacer))
{
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ResumableDownloader::stopAtExit);
}

ResumableDownloader::~ResumableDownloader()
{
    // A coroutine of ours still suspended resumes later only to find itself orphaned (it holds
    // this object through a QPointer) and ends without touching anything.
    stopAtExit();
    // Quitting signalled curl without waiting, while the window was still up; the program
    // destroys the window before the model, so this wait for curl's end holds up no window.
    if (m_process && m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(curlExitGraceMilliseconds)) {
        // Still running: it keeps the lock it inherited until it ends, so keep the lock file.
        m_transferLock.reset();
        return;
    }
    if (m_transferLock) {
        m_transferLock->unlockAndRemove();
        m_transferLock.reset();
    }
}

SetupError ResumableDownloader::DownloadError::transferFailed(const QString& message)
{
    return {SetupError::Domain::Download, QStringLiteral("Download failed: ") + message};
}

SetupError ResumableDownloader::fileSystemFailure(const QString& message)
{
    return SetupError::fileSystem(QStringLiteral("Download failed: ") + message);
}

QString ResumableDownloader::alreadyRunningMessage()
{
    return QStringLiteral("This file is already being downloaded — by this or another copy of Orvanta Setup.");
}

QString ResumableDownloader::lockPath(const QString& destination)
{
    const QFileInfo file(destination);
    const QString name = file.fileName();
    const QString suffix = QStringLiteral(".lock");
    if (name.toUtf8().size() + suffix.size() <= maximumNameBytes)
        return destination + suffix;
    // Too long to take the suffix: keep as much of the name as fits beside a digest of the
    // whole name, which tells apart names that share their beginning.
    const QString tag = u'-' + QString::fromLatin1(
                                   QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const qsizetype room = maximumNameBytes - tag.size() - suffix.size();
    QString kept;
    qsizetype keptBytes = 0;
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype length = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
        const qsizetype bytes = name.mid(i, length).toUtf8().size();
        if (keptBytes + bytes > room)
            break;
        kept += name.mid(i, length);
        keptBytes += bytes;
        i += length;
    }
    return file.dir().filePath(kept + tag + suffix);
}

Result<void> ResumableDownloader::prepareFolder(const QString& destination)
{
    const QString folder = QFileInfo(destination).absolutePath();
    if (auto made = platform::fs::createFolder(folder); !made)
        return std::unexpected(fileSystemFailure(made.error()));
    if (platform::fs::itemKind(folder) == platform::fs::ItemKind::symbolicLink)
        return std::unexpected(fileSystemFailure(
            QStringLiteral("“%1” is a symbolic link; packages are kept only in a real folder there.").arg(folder)));
    return {};
}

void ResumableDownloader::removeStaleLock(const QString& destination)
{
    const QString path = lockPath(destination);
    if (!QFileInfo(path).isFile())
        return;
    if (auto lock = platform::FileLock::tryLock(path, alreadyRunningMessage()))
        lock->unlockAndRemove();
}

QString ResumableDownloader::curlProgram()
{
    return QStringLiteral("/usr/bin/curl");
}

QStringList ResumableDownloader::curlArguments(const QUrl& url, const QString& destination,
                                               std::chrono::seconds stallLimit)
{
    return {QStringLiteral("-L"),
            QStringLiteral("-C"),
            QStringLiteral("-"),
            QStringLiteral("--fail"),
            QStringLiteral("--silent"),
            QStringLiteral("--show-error"),
            QStringLiteral("--connect-timeout"),
            QStringLiteral("30"),
            QStringLiteral("--speed-limit"),
            QStringLiteral("1000"),
            QStringLiteral("--speed-time"),
            QString::number(stallLimit.count()),
            QStringLiteral("-o"),
            destination,
            QString::fromUtf8(url.toEncoded())};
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

void ResumableDownloader::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = std::move(phase);
    emit phaseChanged();
}

void ResumableDownloader::setBytesDownloaded(qint64 bytes)
{
    if (m_bytesDownloaded == bytes)
        return;
    m_bytesDownloaded = bytes;
    emit bytesDownloadedChanged();
    emit estimatedSecondsRemainingChanged();
}

void ResumableDownloader::setExpectedBytes(qint64 bytes)
{
    if (m_expectedBytes == bytes)
        return;
    m_expectedBytes = bytes;
    emit expectedBytesChanged();
    emit estimatedSecondsRemainingChanged();
}

void ResumableDownloader::setBytesPerSecond(double speed)
{
    if (m_bytesPerSecond == speed)
        return;
    m_bytesPerSecond = speed;
    emit bytesPerSecondChanged();
    emit estimatedSecondsRemainingChanged();
}

void ResumableDownloader::setLastError(std::optional<QString> text)
{
    if (m_lastError == text)
        return;
    m_lastError = std::move(text);
    emit lastErrorChanged();
}

void ResumableDownloader::setUnproductiveAttempts(int attempts)
{
    if (m_unproductiveAttempts == attempts)
        return;
    m_unproductiveAttempts = attempts;
    emit unproductiveAttemptsChanged();
}

void ResumableDownloader::setNextAttemptAt(QDateTime when)
{
    if (m_nextAttemptAt == when || (!m_nextAttemptAt.isValid() && !when.isValid()))
        return;
    m_nextAttemptAt = std::move(when);
    emit nextAttemptAtChanged();
}

QCoro::Task<Result<void>> ResumableDownloader::download(QUrl url, QString destination, qint64 expected)
{
    if (auto prepared = prepareFolder(destination); !prepared)
        co_return std::unexpected(prepared.error());
    // Only a regular file there is a partial download to resume. A folder (the free-space probe
    // leaves one), a link or any other item goes, so that curl never writes through it.
    using platform::fs::ItemKind;
    if (const ItemKind kind = platform::fs::itemKind(destination); kind != ItemKind::regularFile && kind != ItemKind::missing) {
        if (auto removed = platform::fs::removeItem(destination); !removed)
            co_return std::unexpected(fileSystemFailure(removed.error()));
    }

    setExpectedBytes(expected);
    setBytesDownloaded(fileSize(destination));
    if (m_bytesDownloaded >= m_expectedBytes) {
        setPhase({});
        co_return {};
    }

    // Two curl runs appending to one file would interleave their bytes. The lock lies beside the
    // file, so it also holds across copies of the program; each curl run inherits it, so it
    // outlives a program killed while curl still runs, for as long as that curl does.
    auto lock = platform::FileLock::tryLock(lockPath(destination), alreadyRunningMessage());
    if (!lock) {
        if (lock.error() == alreadyRunningMessage())
            co_return std::unexpected(DownloadError::transferFailed(lock.error()));
        co_return std::unexpected(fileSystemFailure(lock.error()));
    }
    m_transferLock = std::move(*lock);

    setPhase({Phase::downloading, {}});
    m_pausedByUser = false;
    m_stopping = false;
    setLastError(std::nullopt);
    setUnproductiveAttempts(0);
    m_lastSample = Sample{m_bytesDownloaded, m_pacer->now()};
    startPolling(destination);
    m_activityToken = platform::PowerAssertion::begin(QStringLiteral("Downloading Orvanta"));

    QPointer<ResumableDownloader> self(this);
    Result<void> outcome = co_await attemptLoop(std::move(url), destination);
    if (!self)
        co_return std::unexpected(SetupError::cancellation());
    cleanUp();
    co_return outcome;
}

QCoro::Task<Result<void>> ResumableDownloader::attemptLoop(QUrl url, QString destination)
{
    QPointer<ResumableDownloader> self(this);
    const auto pausedNow = [this]() -> Result<void> {
        setPhase({Phase::paused, {}});
        return std::unexpected(SetupError::cancellation());
    };

    int attempt = 1;
    while (m_bytesDownloaded < m_expectedBytes) {
        if (m_stopping)
            co_return std::unexpected(SetupError::cancellation());
        if (m_pausedByUser)
            co_return pausedNow();
        if (attempt > maximumUnproductiveAttempts)
            break;

        const qint64 before = m_bytesDownloaded;
        const int status = co_await runCurl(url, destination);
        if (!self)
            co_return std::unexpected(SetupError::cancellation());
        setBytesDownloaded(fileSize(destination));
        if (m_pausedByUser)
            co_return pausedNow();
        if (status == 0 && m_bytesDownloaded >= m_expectedBytes)
            break;
        if (m_bytesDownloaded > before) {
            attempt = 1;
            setUnproductiveAttempts(0);
            continue;
        }

        // curl reports success without a byte more when the server claims to have nothing left
        // (a 416 answer to the resume, or an empty body): say so instead of nothing at all.
        if (status == 0 && m_bytesDownloaded < m_expectedBytes)
            setLastError(QStringLiteral("The server sent nothing more after %1 of %2.")
                             .arg(ByteFormatter::size(m_bytesDownloaded), ByteFormatter::size(m_expectedBytes)));
        // curl's own word for a full disk is "Failure writing output to destination"; the user
        // needs to hear that room is what is missing, and that the bytes so far are kept.
        if (const auto free = platform::sys::availableCapacity(QFileInfo(destination).absolutePath());
            free && *free < fullDiskBytes && *free < m_expectedBytes - m_bytesDownloaded)
            setLastError(QStringLiteral("The disk is full (%1 free, %2 still to download). Make room, then try again; "
                                        "the part already downloaded is kept.")
                             .arg(ByteFormatter::size(*free), ByteFormatter::size(m_expectedBytes - m_bytesDownloaded)));
        setUnproductiveAttempts(attempt);
        const int seconds = std::min(3 * attempt, longestRetryWaitSeconds);
        setNextAttemptAt(m_pacer->now().addSecs(seconds));
        for (int step = 0; step < seconds && !m_pausedByUser && !m_stopping; ++step) {
            const std::shared_ptr<DownloadPacer> pacer = m_pacer;
            co_await pacer->sleep(retryWaitStep);
            if (!self)
                co_return std::unexpected(SetupError::cancellation());
        }
        setNextAttemptAt({});
        ++attempt;
    }

    if (m_bytesDownloaded < m_expectedBytes) {
        const QString message = m_lastError.value_or(QStringLiteral("Too many failed attempts."));
        setPhase(Phase::failedWith(message));
        co_return std::unexpected(DownloadError::transferFailed(message));
    }
    setPhase({});
    co_return {};
}

QCoro::Task<int> ResumableDownloader::runCurl(QUrl url, QString destination)
{
    QPointer<ResumableDownloader> self(this);
    // curl goes the way the HTTP client goes (system proxy settings, through the environment).
    const QProcessEnvironment environment = co_await platform::proxy::curlEnvironmentFor(url);
    if (!self || m_pausedByUser)
        co_return -1; // a pause meanwhile: nothing was started
    auto* process = new QProcess(this);
    process->setProgram(curlProgram());
    process->setArguments(curlArguments(url, destination, m_pacer->stallLimit()));
    process->setProcessEnvironment(environment);
    // Only standard error is ours to read; curl's standard input and output are the program's.
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    const qint64 parentId = platform::child::currentProcessId();
    const platform::FileLock* lock = m_transferLock ? &*m_transferLock : nullptr;
    process->setChildProcessModifier([parentId, lock] {
        if (lock)
            lock->inheritInChild();
        platform::child::endWithParent(parentId);
    });
    process->start();
    m_process = process;
    // Starting, then running, then not running; or straight back to not running when exec failed.
    // Awaited as state changes, so that neither the start nor a start that fails holds up the
    // main thread.
    while (process->state() != QProcess::NotRunning) {
        co_await qCoro(process, &QProcess::stateChanged);
        if (!self)
            co_return -1;
    }
    if (m_process == process)
        m_process = nullptr;
    const bool ran = process->error() != QProcess::FailedToStart;
    const int status = ran && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    const QByteArray errorBytes = process->readAllStandardError();
    process->deleteLater();

    const QString text = platform::utf8::decoded(errorBytes).value_or(QString()).trimmed();
    if (!text.isEmpty())
        setLastError(text);
    co_return status;
}

void ResumableDownloader::pause()
{
    m_pausedByUser = true;
    if (m_process)
        m_process->terminate();
}

void ResumableDownloader::startPolling(QString destination)
{
    const quint64 generation = ++m_pollGeneration;
    pollLoop(QPointer<ResumableDownloader>(this), std::move(destination), generation);
}

bool ResumableDownloader::pollingContinues(quint64 generation) const
{
    return m_phase.kind == Phase::downloading && m_pollGeneration == generation;
}

QCoro::Task<> ResumableDownloader::pollLoop(QPointer<ResumableDownloader> self, QString destination,
                                            quint64 generation)
{
    while (self && self->pollingContinues(generation)) {
        const std::shared_ptr<DownloadPacer> pacer = self->m_pacer;
        co_await pacer->sleep(pollingPeriod);
        if (!self || !self->pollingContinues(generation))
            co_return;
        self->pollOnce(destination);
    }
}

void ResumableDownloader::pollOnce(const QString& destination)
{
    const qint64 size = fileSize(destination);
    const QDateTime now = m_pacer->now();
    if (m_lastSample) {
        const double seconds = static_cast<double>(m_lastSample->date.msecsTo(now)) / 1000.0;
        if (seconds >= 1.0) {
            const qint64 grown = size - m_lastSample->bytes;
            if (grown >= 0)
                setBytesPerSecond(static_cast<double>(grown) / seconds);
            m_lastSample = Sample{size, now};
        }
    }
    setBytesDownloaded(size);
}

void ResumableDownloader::cleanUp()
{
    m_activityToken.end();
    ++m_pollGeneration;
    m_process = nullptr;
    // curl has exited by now (every attempt is awaited to its end), so nobody else holds the lock.
    if (m_transferLock) {
        m_transferLock->unlockAndRemove();
        m_transferLock.reset();
    }
}

void ResumableDownloader::stopAtExit()
{
    m_stopping = true;
    m_activityToken.end();
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Signalled, not waited for: the window is still up. Until curl has ended it keeps the
        // lock it inherited; the destructor waits for that end and then removes the lock file.
        m_process->terminate();
        return;
    }
    // The transfer's own clean-up never runs once the event loop has stopped: nobody writes the
    // file any more, so the lock file goes now.
    if (m_transferLock) {
        m_transferLock->unlockAndRemove();
        m_transferLock.reset();
    }
}

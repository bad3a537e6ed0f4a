#include "ResumableDownloader.h"

#include "ObservedField.h"

#include "ByteFormatter.h"
#include "ChildProcess.h"
#include "DownloadCheckpoint.h"
#include "FileSystem.h"
#include "ObservedField.h"
#include "ProxyEnvironment.h"
#include "SystemInfo.h"
#include "Utf8Text.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <coroutine>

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
// curl's exit status when a server answers a resumed request with the whole file (200).
constexpr int curlCannotResume = 33;
// How long the downloader's end waits for curl to end after SIGTERM; curl normally ends at once.
constexpr int curlExitGraceMilliseconds = 3000;

// Resumes the awaiting coroutine at a process's next change of state, delivered from the event
// loop. QProcess::stateChanged is a private signal whose last argument Qt passes as a null
// pointer; a generic signal awaiter would bind a reference to it, so this slot takes no argument.
struct NextStateChange {
    QProcess* process;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        QObject::connect(process, &QProcess::stateChanged, process, [awaiting] { awaiting.resume(); },
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}
};

} // namespace

ResumableDownloader::ResumableDownloader(QObject* parent)
    : ResumableDownloader(std::make_shared<DownloadPacer>(), parent)
{
}

ResumableDownloader::ResumableDownloader(std::shared_ptr<DownloadPacer> pacer, QObject* parent)
    : ResumableDownloader(std::move(pacer), nullptr, parent)
{
}

ResumableDownloader::ResumableDownloader(std::shared_ptr<DownloadPacer> pacer, TransferFigures* figures, QObject* parent)
    : QObject(parent), m_figures(figures ? figures : new TransferFigures(this)), m_pacer(std::move(pacer))
{
    connect(m_figures, &TransferFigures::bytesDownloadedChanged, this, &ResumableDownloader::bytesDownloadedChanged);
    connect(m_figures, &TransferFigures::expectedBytesChanged, this, &ResumableDownloader::expectedBytesChanged);
    connect(m_figures, &TransferFigures::bytesPerSecondChanged, this, &ResumableDownloader::bytesPerSecondChanged);
    connect(m_figures, &TransferFigures::estimatedSecondsRemainingChanged, this,
            &ResumableDownloader::estimatedSecondsRemainingChanged);
    connect(m_figures, &TransferFigures::lastErrorChanged, this, &ResumableDownloader::lastErrorChanged);
    connect(m_figures, &TransferFigures::unproductiveAttemptsChanged, this, &ResumableDownloader::unproductiveAttemptsChanged);
    connect(m_figures, &TransferFigures::nextAttemptAtChanged, this, &ResumableDownloader::nextAttemptAtChanged);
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
                                               std::chrono::seconds stallLimit, const QString& ifRange)
{
    QStringList validation{QStringLiteral("-D"), QStringLiteral("-")};
    if (!ifRange.isEmpty())
        validation << QStringLiteral("-H") << QStringLiteral("If-Range: ") + ifRange;
    return validation + QStringList{QStringLiteral("-L"),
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

namespace {

// A header value of plain digits (no sign, no spaces) as a byte count.
std::optional<qint64> plainCount(QByteArrayView text)
{
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 10);
    return ok ? std::optional(number) : std::nullopt;
}

} // namespace

std::optional<qint64> ResumableDownloader::sizeInAnswer(QByteArrayView head)
{
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    if (!statusLine.value(0).startsWith("HTTP/"))
        return std::nullopt;
    const QByteArray status = statusLine.value(1);
    std::optional<QByteArray> length;
    std::optional<QByteArray> range;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Two differing lengths say nothing one can trust.
        if (name == "content-length") {
            if (length && *length != value)
                return std::nullopt;
            length = value;
        } else if (name == "content-range") {
            range = value;
        } else if (name == "transfer-encoding") {
            chunked = true; // a length beside it does not count (the chunks decide)
        }
    }
    std::optional<qint64> size;
    if (status == "200" && length && !chunked) {
        size = plainCount(*length);
    } else if ((status == "206" || status == "416") && range && range->startsWith("bytes ")) {
        const qsizetype slash = range->lastIndexOf('/');
        if (slash > 0)
            size = plainCount(QByteArrayView(*range).sliced(slash + 1));
    }
    if (size && *size < 1)
        return std::nullopt;
    return size;
}

QString ResumableDownloader::validatorOf(QByteArrayView headers)
{
    QByteArray entityTag;
    QByteArray lastModified;
    for (const QByteArray& raw : headers.toByteArray().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("HTTP/")) { // the next answer begins: only the last one counts
            entityTag.clear();
            lastModified.clear();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon < 1)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // A weak tag ("W/…") may not be used in If-Range; a strong one is a quoted string.
        if (name == "etag" && value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            entityTag = value;
        else if (name == "last-modified")
            lastModified = value;
    }
    const QByteArray chosen = entityTag.isEmpty() ? lastModified : entityTag;
    // A value that is not plain printable text is not one we send back.
    for (const char c : chosen) {
        if (c < 0x20 || c > 0x7e)
            return {};
    }
    return QString::fromLatin1(chosen);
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
    assignObserved(this, m_phase, std::move(phase), &ResumableDownloader::phaseChanged);
}

QCoro::Task<Result<void>> ResumableDownloader::download(QUrl url, QString destination, qint64 expected,
                                                        SizeLearned sizeLearned)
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

    m_figures->setExpectedBytes(std::max<qint64>(expected, 0));
    m_figures->setBytesDownloaded(fileSize(destination));
    // A size not known beforehand is never reached by the file: only the server's answer tells
    // when the package is complete.
    if (expected > 0 && bytesDownloaded() >= expectedBytes()) {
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
    m_figures->setLastError(std::nullopt);
    m_figures->setUnproductiveAttempts(0);
    m_sizeKnown = expected > 0;
    m_sizeLearned = std::move(sizeLearned);
    m_sizeRefused.reset();
    m_lastSample = Sample{bytesDownloaded(), m_pacer->now()};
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

    const auto complete = [this] { return m_sizeKnown && bytesDownloaded() >= expectedBytes(); };
    bool answerEnded = false; // without a known size: curl received the server's whole answer
    int attempt = 1;
    while (!complete()) {
        if (m_stopping)
            co_return std::unexpected(SetupError::cancellation());
        if (m_pausedByUser)
            co_return pausedNow();
        if (attempt > maximumUnproductiveAttempts)
            break;

        const qint64 before = bytesDownloaded();
        // A partial file is only appended to while the server still has the package its bytes
        // came from: the validator recorded for its first bytes goes with every resumed request.
        const auto checkpoint = before > 0 ? DownloadCheckpoint::load(destination) : std::nullopt;
        const QString recorded = checkpoint ? checkpoint->validator : QString();
        m_validatorPending = before == 0;
        const CurlRun run = co_await runCurl(url, destination, recorded);
        if (!self)
            co_return std::unexpected(SetupError::cancellation());
        const int status = run.status;
        m_figures->setBytesDownloaded(fileSize(destination));
        // Recorded again from every header curl printed: the early record may have seen fewer.
        if (before == 0 && bytesDownloaded() > 0)
            DownloadCheckpoint::storeValidator(destination, run.validator);
        m_validatorPending = false;
        if (m_sizeRefused) {
            setPhase(Phase::failedWith(m_sizeRefused->description()));
            co_return std::unexpected(*m_sizeRefused);
        }
        if (m_pausedByUser)
            co_return pausedNow();
        if (status == curlCannotResume && !recorded.isEmpty() && !run.validator.isEmpty() && run.validator != recorded) {
            // The server has another package under this address now: what lies here is part of
            // the old one. It goes (a new file, so that nothing still reading the old one takes
            // the new bytes for a continuation), and the next attempt starts from byte 0 at once.
            if (auto removed = platform::fs::removeItem(destination); !removed)
                co_return std::unexpected(fileSystemFailure(removed.error()));
            DownloadCheckpoint::clear();
            m_figures->setBytesDownloaded(0);
            m_lastSample = Sample{0, m_pacer->now()};
            m_figures->setLastError(QStringLiteral("The package on the server has changed since this download began; "
                                        "downloading it again from the start."));
            m_figures->setUnproductiveAttempts(attempt);
            ++attempt;
            continue;
        }
        if (status == 0 && !m_sizeKnown) {
            answerEnded = true;
            break;
        }
        if (status == 0 && bytesDownloaded() >= expectedBytes())
            break;
        if (bytesDownloaded() > before) {
            attempt = 1;
            m_figures->setUnproductiveAttempts(0);
            continue;
        }

        // curl reports success without a byte more when the server claims to have nothing left
        // (a 416 answer to the resume, or an empty body): say so instead of nothing at all.
        if (status == 0 && bytesDownloaded() < expectedBytes())
            m_figures->setLastError(QStringLiteral("The server sent nothing more after %1 of %2.")
                             .arg(ByteFormatter::size(bytesDownloaded()), ByteFormatter::size(expectedBytes())));
        // curl's own word for a full disk is "Failure writing output to destination"; the user
        // needs to hear that room is what is missing, and that the bytes so far are kept.
        if (const auto free = platform::sys::availableCapacity(QFileInfo(destination).absolutePath());
            free && *free < fullDiskBytes && (!m_sizeKnown || *free < expectedBytes() - bytesDownloaded())) {
            const QString amounts = m_sizeKnown ? QStringLiteral("%1 free, %2 still to download")
                                                      .arg(ByteFormatter::size(*free),
                                                           ByteFormatter::size(expectedBytes() - bytesDownloaded()))
                                                : ByteFormatter::size(*free) + QStringLiteral(" free");
            m_figures->setLastError(QStringLiteral("The disk is full (%1). Make room, then try again; "
                                        "the part already downloaded is kept.")
                             .arg(amounts));
        }
        m_figures->setUnproductiveAttempts(attempt);
        const int seconds = std::min(3 * attempt, longestRetryWaitSeconds);
        m_figures->setNextAttemptAt(m_pacer->now().addSecs(seconds));
        for (int step = 0; step < seconds && !m_pausedByUser && !m_stopping; ++step) {
            const std::shared_ptr<DownloadPacer> pacer = m_pacer;
            co_await pacer->sleep(retryWaitStep);
            if (!self)
                co_return std::unexpected(SetupError::cancellation());
        }
        m_figures->setNextAttemptAt({});
        ++attempt;
    }

    if (!complete() && !answerEnded) {
        const QString message = lastError().isEmpty() ? QStringLiteral("Too many failed attempts.") : lastError();
        setPhase(Phase::failedWith(message));
        co_return std::unexpected(DownloadError::transferFailed(message));
    }
    setPhase({});
    co_return {};
}

QCoro::Task<ResumableDownloader::CurlRun> ResumableDownloader::runCurl(QUrl url, QString destination, QString ifRange)
{
    QPointer<ResumableDownloader> self(this);
    // curl goes the way the HTTP client goes (system proxy settings, through the environment).
    const QProcessEnvironment environment = co_await platform::proxy::curlEnvironmentFor(url);
    if (!self || m_pausedByUser)
        co_return CurlRun{}; // a pause meanwhile: nothing was started
    auto* process = new QProcess(this);
    process->setProgram(curlProgram());
    // Without a size, the heads of the answers curl reports tell it.
    const bool learning = !m_sizeKnown;
    process->setArguments(curlArguments(url, destination, m_pacer->stallLimit(), ifRange));
    process->setProcessEnvironment(environment);
    // Standard output carries the answers' headers (a few KiB), standard error curl's messages;
    // its standard input is the program's.
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Each head ends with an empty line; a redirect's or a proxy's comes before the package's own.
    struct HeadReader
    {
        QByteArray unfinishedLine;
        QByteArray head;
    };
    auto reader = std::make_shared<HeadReader>();
    m_answerHeaders.clear();
    const auto readHeads = [this, process, reader, learning] {
        const QByteArray bytes = process->readAllStandardOutput();
        m_answerHeaders += bytes;
        if (!learning)
            return;
        reader->unfinishedLine += bytes;
        for (qsizetype newline; (newline = reader->unfinishedLine.indexOf('\n')) >= 0;) {
            const QByteArray line = reader->unfinishedLine.left(newline).trimmed();
            reader->unfinishedLine.remove(0, newline + 1);
            if (!line.isEmpty()) {
                reader->head += line + '\n';
                continue;
            }
            if (const auto size = sizeInAnswer(reader->head); size && !m_sizeKnown)
                learnSize(*size);
            reader->head.clear();
        }
    };
    connect(process, &QProcess::readyReadStandardOutput, this, readHeads);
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
        co_await NextStateChange{process};
        if (!self)
            co_return CurlRun{};
    }
    if (m_process == process)
        m_process = nullptr;
    readHeads();
    const bool ran = process->error() != QProcess::FailedToStart;
    CurlRun run;
    run.status = ran && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    run.validator = validatorOf(m_answerHeaders);
    const QByteArray errorBytes = process->readAllStandardError();
    process->deleteLater();

    const QString text = platform::utf8::decoded(errorBytes).value_or(QString()).trimmed();
    if (!text.isEmpty())
        m_figures->setLastError(text);
    co_return run;
}

void ResumableDownloader::learnSize(qint64 size)
{
    m_sizeKnown = true;
    m_figures->setExpectedBytes(size);
    if (!m_sizeLearned)
        return;
    if (auto accepted = m_sizeLearned(size); !accepted) {
        m_sizeRefused = accepted.error();
        if (m_process)
            m_process->terminate();
    }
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
                m_figures->setBytesPerSecond(static_cast<double>(grown) / seconds);
            m_lastSample = Sample{size, now};
        }
    }
    m_figures->setBytesDownloaded(size);
    // Body bytes on disk: the headers before them are complete.
    if (m_validatorPending && size > 0) {
        DownloadCheckpoint::storeValidator(destination, validatorOf(m_answerHeaders));
        m_validatorPending = false;
    }
}

void ResumableDownloader::cleanUp()
{
    m_activityToken.end();
    m_sizeLearned = nullptr;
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

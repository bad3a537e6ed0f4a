#include "SetupViewModel.h"

#include "ByteFormatter.h"
#include "FileSystem.h"
#include "HttpClient.h"
#include "InstallLogModel.h"
#include "IntegrityVerifier.h"
#include "ManifestLoader.h"
#include "SetupPaths.h"
#include "SystemInfo.h"
#include "UrlText.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>

#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr double bytesPerGB = 1073741824.0; // the recommendation texts use binary gigabytes
constexpr double fullMemoryGB = 32.0;
constexpr double fullDiskHeadroomGB = 5.0;

double inGB(qint64 bytes)
{
    return static_cast<double>(bytes) / bytesPerGB;
}

// Halves away from zero, written as plain digits.
QString roundedGB(double gigabytes)
{
    return QString::number(static_cast<qint64>(std::round(gigabytes)));
}

} // namespace

QString SetupViewModel::PayloadSelection::key() const
{
    switch (kind) {
    case full: return QStringLiteral("full");
    case light: return QStringLiteral("light");
    case custom: return QStringLiteral("custom");
    }
    return {};
}

SetupViewModel::Environment SetupViewModel::defaultEnvironment()
{
    return Environment{
        ManifestLoader::manifestURL(),
        VolumeQueries{&platform::sys::availableCapacityForImportantUsage, &platform::sys::availableCapacity},
        &platform::sys::physicalMemoryBytes,
        InstallManager::Options{},
        std::make_shared<DownloadPacer>(),
    };
}

SetupViewModel::SetupViewModel(QObject* parent)
    : SetupViewModel(defaultEnvironment(), parent)
{
}

SetupViewModel::SetupViewModel(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_downloader(new ResumableDownloader(m_environment.pacer ? m_environment.pacer : std::make_shared<DownloadPacer>(), this))
{
    connectScreenSignals();
}

SetupViewModel::~SetupViewModel() = default;

// ---- observable fields -------------------------------------------------------------------------

void SetupViewModel::setPhase(Phase phase)
{
    assign(m_phase, std::move(phase), &SetupViewModel::phaseChanged);
}

void SetupViewModel::setSelection(PayloadSelection selection)
{
    assign(m_selection, std::move(selection), &SetupViewModel::selectionChanged);
}

void SetupViewModel::setKeepPayload(bool keep)
{
    assign(m_keepPayload, keep, &SetupViewModel::keepPayloadChanged);
}

void SetupViewModel::goBack()
{
    assign(m_errorMessage, std::optional<QString>{}, &SetupViewModel::errorMessageChanged);
    setPhase({Phase::ready, {}});
}

void SetupViewModel::setManifest(std::optional<PayloadManifest> manifest)
{
    m_manifest = std::move(manifest);
    emit manifestChanged();
}

void SetupViewModel::setResumeState(std::optional<ResumeState> state)
{
    m_resumeState = std::move(state);
    emit resumeStateChanged();
}

void SetupViewModel::setActivePayloadInfo(std::optional<PayloadManifest::Payload> info)
{
    m_activePayloadInfo = std::move(info);
    emit activePayloadInfoChanged();
}

void SetupViewModel::setLocalPayloadStatus(LocalPayloadStatus status)
{
    assign(m_localPayloadStatus, status, &SetupViewModel::localPayloadStatusChanged);
}

void SetupViewModel::setActiveDestination(std::optional<QString> destination)
{
    assign(m_activeDestination, std::move(destination), &SetupViewModel::activeDestinationChanged);
}

// ---- start-up ----------------------------------------------------------------------------------

QCoro::Task<> SetupViewModel::load()
{
    QPointer self(this);
    setPhase({Phase::loading, {}});

    const QUrl manifestURL = m_environment.manifestURL;
    auto fetched = co_await ManifestLoader::fetch(manifestURL);
    if (!self)
        co_return;
    if (fetched) {
        setManifest(std::move(*fetched));
    } else {
        setManifest(ManifestLoader::fallback());
        assign(m_errorMessage,
               std::optional<QString>(QStringLiteral("Could not reach ") + manifestURL.host() +
                                      QStringLiteral(" — using embedded release info. ") + fetched.error().description()),
               &SetupViewModel::errorMessageChanged);
    }

    const std::optional<qint64> freeBytes = availableBytes(SetupPaths::applicationSupport(), m_environment.volume);
    assign(m_profile, std::optional<SystemProfile>(SystemProfile{m_environment.physicalMemory(), freeBytes.value_or(0)}),
           &SetupViewModel::profileChanged);

    if (m_manifest) {
        const PayloadSelection recommended = recommendation(m_profile, *m_manifest);
        assign(m_recommendation, recommended, &SetupViewModel::recommendationChanged);
        setSelection(recommended);
        assign(m_recommendationReason, recommendationReason(m_profile, recommended, *m_manifest),
               &SetupViewModel::recommendationReasonChanged);
    }

    setResumeState(ResumeState::load());

    co_await refreshLocalPayloadStatus();
    if (!self)
        co_return;
    // Quit or killed during an installation: the administrator's job runs on and holds the
    // package until it ends. Its package is not missing, and nothing may be downloaded over it:
    // the installation is shown again as it goes on.
    if (auto job = InstallManager::runningJob(SetupPaths::applicationSupport(), SetupPaths::payloadsFolder())) {
        co_await followRunningJob(std::move(*job));
        co_return;
    }
    setPhase({Phase::ready, {}});
}

std::optional<qint64> SetupViewModel::availableBytes(const QString& onVolumeContaining, const VolumeQueries& volume)
{
    // Creating the folder first makes the question answerable on a first start, before anything
    // of ours exists; when something already stands there, the failure changes nothing.
    (void)platform::fs::createFolder(onVolumeContaining);
    for (const auto& question : {volume.availableCapacityForImportantUsage, volume.availableCapacity}) {
        if (!question)
            continue;
        if (const std::optional<qint64> answer = question(onVolumeContaining); answer && *answer > 0)
            return answer;
    }
    return std::nullopt;
}

SetupViewModel::PayloadSelection SetupViewModel::recommendation(const std::optional<SystemProfile>& profile,
                                                                const PayloadManifest& manifest)
{
    if (!profile)
        return {PayloadSelection::light};
    const double ram = inGB(profile->totalRAMBytes);
    const double disk = inGB(profile->freeDiskBytes);
    const double full = inGB(manifest.full.sizeBytes);
    if (ram >= fullMemoryGB && disk >= full + fullDiskHeadroomGB)
        return {PayloadSelection::full};
    return {PayloadSelection::light};
}

QString SetupViewModel::recommendationReason(const std::optional<SystemProfile>& profile,
                                             const PayloadSelection& selection, const PayloadManifest& manifest,
                                             const platform::PlatformWords& words)
{
    if (!profile)
        return QStringLiteral("Could not read system info.");
    const double ram = inGB(profile->totalRAMBytes);
    const double disk = inGB(profile->freeDiskBytes);
    const double fullNeeds = inGB(manifest.full.sizeBytes) + fullDiskHeadroomGB;
    const QString r = roundedGB(ram);
    const QString d = roundedGB(disk);
    if (selection.kind == PayloadSelection::full)
        return words.thisMachine + QStringLiteral(" has ") + r + QStringLiteral(" GB memory and ") + d +
               QStringLiteral(" GB free disk space, so the Full installer is recommended.");
    if (ram < fullMemoryGB)
        return words.thisMachine + QStringLiteral(" has ") + r +
               QStringLiteral(" GB memory. The Light installer is recommended; you can add an online or local model "
                              "source after installing.");
    return words.thisMachine + QStringLiteral(" has only ") + d + QStringLiteral(" GB free disk space (Full needs about ") +
           roundedGB(fullNeeds) + QStringLiteral(" GB). The Light installer is recommended.");
}

// ---- package resolution and local packages -----------------------------------------------------

std::optional<qint64> SetupViewModel::parseContentLength(QByteArrayView value)
{
    QByteArrayView digits = value;
    if (!digits.isEmpty() && (digits.front() == '+' || digits.front() == '-'))
        digits = digits.sliced(1);
    if (digits.isEmpty())
        return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 number = value.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return number;
}

QCoro::Task<qint64> SetupViewModel::remoteSizeOrZero(QUrl url)
{
    const auto response = co_await platform::http::head(url, 20s);
    // The status is deliberately not looked at: an error page that states a length yields it.
    if (!response || response->status == 0)
        co_return 0;
    const auto length = response->header("Content-Length");
    if (!length)
        co_return 0;
    co_return parseContentLength(*length).value_or(0);
}

qint64 SetupViewModel::fileSize(const QString& path)
{
    return ResumableDownloader::fileSize(path);
}

QString SetupViewModel::readablePackage(const QString& file)
{
    if (fileSize(file) > 0)
        return file;
    return InstallManager::strandedPackage(SetupPaths::applicationSupport(), file).value_or(file);
}

QCoro::Task<std::optional<std::pair<PayloadManifest::Payload, QString>>> SetupViewModel::activePayload()
{
    QPointer self(this);
    const PayloadManifest manifest = m_manifest.value_or(ManifestLoader::fallback());
    const PayloadSelection selection = m_selection;
    PayloadManifest::Payload entry;
    switch (selection.kind) {
    case PayloadSelection::full:
        entry = manifest.full;
        break;
    case PayloadSelection::light:
        entry = manifest.light;
        break;
    case PayloadSelection::custom: {
        const std::optional<QUrl> url = parseUrl(selection.url);
        if (!url) {
            setPhase(Phase::failedWith(QStringLiteral("Enter a valid package URL.")));
            co_return std::nullopt;
        }
        const qint64 size = co_await remoteSizeOrZero(*url);
        if (!self)
            co_return std::nullopt;
        entry = PayloadManifest::Payload{*url,
                                         size,
                                         selection.sha256.trimmed(),
                                         QStringLiteral("Custom"),
                                         QStringLiteral("Custom package"),
                                         std::nullopt};
        break;
    }
    }
    QString file = SetupPaths::payloadFile(entry.url);
    co_return std::pair{std::move(entry), std::move(file)};
}

QCoro::Task<> SetupViewModel::refreshLocalPayloadStatus()
{
    QPointer self(this);
    auto resolved = co_await activePayload();
    if (!self)
        co_return;
    if (!resolved) {
        setLocalPayloadStatus({});
        co_return;
    }
    // No structured bindings in coroutines: GCC 12 does not keep them in the coroutine frame.
    PayloadManifest::Payload entry = std::move(resolved->first);
    const QString file = std::move(resolved->second);
    const qint64 expected = entry.sizeBytes;
    setActiveDestination(file);
    setActivePayloadInfo(std::move(entry));
    const qint64 size = fileSize(readablePackage(file));
    if (size < 1)
        setLocalPayloadStatus({});
    else if (size >= expected)
        setLocalPayloadStatus({LocalPayloadStatus::complete, size, expected});
    else
        setLocalPayloadStatus({LocalPayloadStatus::partial, size, expected});
}

void SetupViewModel::discardLocalPayload()
{
    if (!m_activeDestination)
        return;
    (void)platform::fs::removeItem(*m_activeDestination);
    ResumableDownloader::removeStaleLock(*m_activeDestination);
    if (m_resumeState && m_resumeState->destinationPath == *m_activeDestination) {
        ResumeState::clear();
        setResumeState(std::nullopt);
    }
    setLocalPayloadStatus({});
}

// ---- download, verification, installation -------------------------------------------------------

namespace {

constexpr qint64 freeSpaceMargin = 1073741824LL; // 2^30

// Hands a value from a background thread to the model on the main thread, dropping it when the
// model is gone by then. The weak pointer is only ever read on the main thread.
template <typename Apply>
void postToModel(const QPointer<SetupViewModel>& model, Apply apply)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model, apply = std::move(apply)] {
            if (model)
                apply(*model);
        },
        Qt::QueuedConnection);
}

} // namespace

class SetupViewModel::BusyScope
{
public:
    explicit BusyScope(SetupViewModel& model) : m_model(&model), m_acquired(!model.m_busy) { model.m_busy = true; }
    ~BusyScope()
    {
        if (m_acquired && m_model)
            m_model->m_busy = false;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    bool acquired() const { return m_acquired; }

private:
    QPointer<SetupViewModel> m_model;
    bool m_acquired;
};

QString SetupViewModel::checksumMismatchText(const QString& expected, const QString& computed)
{
    return IntegrityVerifier::mismatchText(expected, computed);
}

QCoro::Task<Result<QString>> SetupViewModel::sidecarDigest(QUrl packageURL)
{
    QUrl sidecar = packageURL;
    sidecar.setPath(packageURL.path(QUrl::FullyEncoded) + QStringLiteral(".sha256"), QUrl::StrictMode);
    const QString shown = sidecar.toString();
    platform::http::Limits limits;
    limits.noProgress = 20s;
    limits.maximumBody = 1024 * 1024; // a checksum file names a few packages at most
    const auto response = co_await platform::http::get(sidecar, limits);
    if (!response)
        co_return std::unexpected(SetupError(SetupError::Domain::Transport,
                                             QStringLiteral("Could not fetch the checksum file ") + shown +
                                                 QStringLiteral(": ") + response.error().description));
    if (response->status != 200)
        co_return std::unexpected(SetupError(SetupError::Domain::Transport,
                                             QStringLiteral("Could not fetch the checksum file ") + shown +
                                                 QStringLiteral(" (HTTP status %1).").arg(response->status)));
    auto digest = digestInChecksumFile(response->body);
    if (!digest)
        co_return std::unexpected(SetupError(SetupError::Domain::Decoding, QStringLiteral("The checksum file ") + shown +
                                                                               QStringLiteral(" holds no SHA-256 digest.")));
    co_return *std::move(digest);
}

std::optional<QString> SetupViewModel::digestInChecksumFile(QByteArrayView body)
{
    // "sha256sum" style ("<digest>  <name>") and a bare digest both work. Only the head is read:
    // a checksum file names a few packages at most.
    static const QRegularExpression digest(QStringLiteral("(?<![0-9A-Za-z])[0-9A-Fa-f]{64}(?![0-9A-Za-z])"));
    const QRegularExpressionMatch match = digest.match(QString::fromUtf8(body.first(qMin<qsizetype>(body.size(), 64 * 1024))));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(0);
}

QCoro::Task<std::optional<QString>> SetupViewModel::expectedDigest(QUrl packageURL, QString given)
{
    if (!given.isEmpty())
        co_return given;
    QPointer self(this);
    auto digest = co_await sidecarDigest(packageURL);
    if (!self)
        co_return std::nullopt;
    if (!digest) {
        setPhase(Phase::failedWith(digest.error().description()));
        co_return std::nullopt;
    }
    co_return *digest;
}

QCoro::Task<> SetupViewModel::startDownload()
{
    BusyScope busy(*this);
    if (!busy.acquired())
        co_return;
    co_await startDownloadSteps();
}

QCoro::Task<> SetupViewModel::startDownloadSteps()
{
    QPointer self(this);
    auto resolved = co_await activePayload();
    if (!self || !resolved)
        co_return;
    PayloadManifest::Payload entry = std::move(resolved->first);
    const QString file = std::move(resolved->second);

    const std::optional<QString> digest = co_await expectedDigest(entry.url, entry.sha256);
    if (!self || !digest)
        co_return;
    entry.sha256 = *digest;

    // The free-space probe below creates a folder at the package's place: not through a link.
    if (auto prepared = ResumableDownloader::prepareFolder(file); !prepared) {
        setPhase(Phase::failedWith(prepared.error().description()));
        co_return;
    }
    const std::optional<qint64> free = availableBytes(file, m_environment.volume);
    // Subtracting from the free space cannot overflow (it is positive); adding to a size that
    // a server announced can.
    if (free && *free - freeSpaceMargin < entry.sizeBytes) {
        setPhase(Phase::failedWith(QStringLiteral("Not enough free disk space. Need ") +
                                   ByteFormatter::size(entry.sizeBytes) + QStringLiteral(" on the destination volume.")));
        co_return;
    }

    setActiveDestination(file);
    setActivePayloadInfo(entry);
    setResumeState(ResumeState{m_selection.key(), entry.url.toString(QUrl::FullyEncoded), file, entry.sizeBytes,
                               entry.sha256, std::nullopt});
    m_resumeState->save();
    setPhase({Phase::downloading});

    auto transfer = co_await m_downloader->download(entry.url, file, entry.sizeBytes);
    if (!self)
        co_return;
    co_await finishTransfer(std::move(transfer), file, entry.sha256);
}

QCoro::Task<> SetupViewModel::finishTransfer(Result<void> transfer, QString destination, QString expectedSHA256)
{
    if (transfer) {
        co_await verify(std::move(destination), std::move(expectedSHA256));
        co_return;
    }
    if (transfer.error().isCancellation())
        setPhase({Phase::paused});
    else
        setPhase(Phase::failedWith(transfer.error().description()));
}

void SetupViewModel::pauseDownload()
{
    m_downloader->pause();
    if (!m_activeDestination || !m_resumeState)
        return;
    m_resumeState->downloadedBytes = fileSize(*m_activeDestination);
    emit resumeStateChanged();
    m_resumeState->save();
}

QCoro::Task<> SetupViewModel::resumeDownload()
{
    BusyScope busy(*this);
    if (!busy.acquired())
        co_return;
    co_await resumeDownloadSteps();
}

QCoro::Task<> SetupViewModel::resumeDownloadSteps()
{
    QPointer self(this);
    if (!m_resumeState) {
        setPhase({Phase::ready});
        co_return;
    }
    const ResumeState record = *m_resumeState;
    const std::optional<QUrl> url = parseUrl(record.url);
    if (!url) {
        setPhase(Phase::failedWith(QStringLiteral("Stored download URL is invalid: ") + record.url));
        co_return;
    }
    const std::optional<QString> expectedSHA256 = co_await expectedDigest(*url, record.sha256);
    if (!self || !expectedSHA256)
        co_return;
    setActiveDestination(record.destinationPath);
    if (m_manifest) {
        if (record.payloadKey == u"full")
            setActivePayloadInfo(m_manifest->full);
        else if (record.payloadKey == u"light")
            setActivePayloadInfo(m_manifest->light);
        else
            setActivePayloadInfo(std::nullopt);
    }
    setPhase({Phase::downloading});

    auto transfer = co_await m_downloader->download(*url, record.destinationPath, record.expectedBytes);
    if (!self)
        co_return;
    co_await finishTransfer(std::move(transfer), record.destinationPath, *expectedSHA256);
}

QCoro::Task<> SetupViewModel::verify(QString destination, QString expectedSHA256)
{
    QPointer self(this);
    setPhase({Phase::verifying});
    assign(m_verifyProgress, 0.0, &SetupViewModel::verifyProgressChanged);

    // Callbacks are built as named locals: GCC 12 mishandles temporaries converted to a
    // coroutine's parameter type inside a co_await expression (destroyed twice).
    std::function<void(double)> progress = [self](double fraction) {
        postToModel(self, [fraction](SetupViewModel& model) {
            model.assign(model.m_verifyProgress, fraction, &SetupViewModel::verifyProgressChanged);
        });
    };
    auto digest = co_await IntegrityVerifier::sha256Hex(readablePackage(destination), std::move(progress));
    // Stopped because the program quits: the next start verifies again.
    if (!self || (!digest && digest.error().isCancellation()))
        co_return;
    if (!digest) {
        setPhase(Phase::failedWith(QStringLiteral("Verification failed: ") + digest.error().description()));
        co_return;
    }
    // An empty expected digest matches nothing: a package is only ever installed after a real match.
    if (!expectedSHA256.isEmpty() && digest->toLower() == expectedSHA256.toLower()) {
        m_verifiedPackage = std::pair(destination, *digest);
        setPhase({Phase::verified});
        co_return;
    }
    (void)platform::fs::removeItem(destination);
    setPhase(Phase::failedWith(checksumMismatchText(expectedSHA256, *digest)));
}

QCoro::Task<> SetupViewModel::useLocalPayload()
{
    BusyScope busy(*this);
    if (!busy.acquired())
        co_return;
    if (m_localPayloadStatus.kind != LocalPayloadStatus::complete || !m_activeDestination || !m_activePayloadInfo)
        co_return;
    QPointer self(this);
    const QString destination = *m_activeDestination;
    const std::optional<QString> expectedSHA256 = co_await expectedDigest(m_activePayloadInfo->url, m_activePayloadInfo->sha256);
    if (!self || !expectedSHA256)
        co_return;
    co_await verify(destination, *expectedSHA256);
}

QStringList SetupViewModel::installLogLines() const
{
    return m_installLog->lines();
}

void SetupViewModel::appendInstallLogLines(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    m_installLog->append(lines);
    emit installLogLinesChanged();
}

void SetupViewModel::applyInstallProgress(const InstallManager::ProgressUpdate& update)
{
    if (update.fraction) {
        assign(m_installProgress, *update.fraction, &SetupViewModel::installProgressChanged);
        assign(m_installHasReceivedFraction, true, &SetupViewModel::installHasReceivedFractionChanged);
    }
    if (update.message)
        assign(m_installMessage, *update.message, &SetupViewModel::installMessageChanged);
    if (update.rawLine)
        appendInstallLogLines(QStringList{*update.rawLine});
}

QCoro::Task<> SetupViewModel::install()
{
    if (!m_activeDestination) {
        setPhase(Phase::failedWith(QStringLiteral("Missing downloaded package.")));
        co_return;
    }
    co_await installSteps(*m_activeDestination, std::nullopt);
}

QCoro::Task<> SetupViewModel::followRunningJob(InstallManager::RunningJob job)
{
    BusyScope busy(*this);
    if (!busy.acquired())
        co_return;
    // The installing screen names the package and its size when it is the selected one.
    if (m_activeDestination != job.packagePath) {
        setActiveDestination(job.packagePath);
        setActivePayloadInfo(std::nullopt);
    }
    const QString file = job.packagePath;
    co_await installSteps(file, std::move(job));
}

QCoro::Task<> SetupViewModel::installSteps(QString file, std::optional<InstallManager::RunningJob> running)
{
    QPointer self(this);
    setPhase({Phase::installing});
    assign(m_installProgress, 0.0, &SetupViewModel::installProgressChanged);
    assign(m_installHasReceivedFraction, false, &SetupViewModel::installHasReceivedFractionChanged);
    m_installLog->clear();
    emit installLogLinesChanged();
    // A job found running started when its helper wrote its process id, not now.
    const QDateTime startedAt = running && running->startedAt.isValid() ? running->startedAt : QDateTime::currentDateTime();
    assign(m_installStartTime, std::optional<QDateTime>(startedAt), &SetupViewModel::installStartTimeChanged);
    if (m_activePayloadInfo && m_activePayloadInfo->sizeBytes > 0)
        assign(m_installMessage,
               QStringLiteral("Installing Orvanta — writing ") + ByteFormatter::size(m_activePayloadInfo->sizeBytes) +
                   QStringLiteral(" to disk…"),
               &SetupViewModel::installMessageChanged);
    else
        assign(m_installMessage, QStringLiteral("Installing Orvanta — this can take several minutes…"),
               &SetupViewModel::installMessageChanged);

    std::function<void(InstallManager::ProgressUpdate)> onProgress = [self](InstallManager::ProgressUpdate update) {
        postToModel(self, [update = std::move(update)](SetupViewModel& model) { model.applyInstallProgress(update); });
    };
    // One post per read of the log, however many lines it brought.
    std::function<void(QStringList)> onLogLines = [self](QStringList lines) {
        postToModel(self, [lines = std::move(lines)](SetupViewModel& model) { model.appendInstallLogLines(lines); });
    };
    // Root checks the bytes again against the digest they were verified with (a package found on
    // disk and never verified in this run is held to its entry's digest).
    const QString sha256 = m_verifiedPackage && m_verifiedPackage->first == file
                               ? m_verifiedPackage->second
                               : (m_activePayloadInfo ? m_activePayloadInfo->sha256 : QString());
    const bool adopted = running.has_value();
    Result<void> installed;
    if (running)
        installed = co_await InstallManager::followRunningJob(std::move(*running), std::move(onProgress),
                                                              std::move(onLogLines), m_environment.install);
    else
        installed = co_await InstallManager::installPackage(file, sha256, std::move(onProgress), std::move(onLogLines),
                                                            m_environment.install);
    if (!self)
        co_return;
    if (!installed) {
        setPhase(Phase::failedWith(installed.error().description()));
        co_return;
    }
    if (!m_keepPayload)
        (void)platform::fs::removeItem(file);
    ResumableDownloader::removeStaleLock(file);
    // A job found at start-up may have installed another package than the recorded one: that
    // record still describes a download of its own.
    if (!adopted || (m_resumeState && m_resumeState->destinationPath == file)) {
        ResumeState::clear();
        setResumeState(std::nullopt);
    }
    setActiveDestination(std::nullopt);
    setActivePayloadInfo(std::nullopt);
    setPhase({Phase::installed});
}

QCoro::Task<> SetupViewModel::retry()
{
    BusyScope busy(*this);
    if (!busy.acquired())
        co_return;
    if (m_resumeState) {
        const qint64 size = fileSize(m_resumeState->destinationPath);
        if (size > 0 && size < m_resumeState->expectedBytes) {
            co_await resumeDownloadSteps();
            co_return;
        }
    }
    co_await startDownloadSteps();
}

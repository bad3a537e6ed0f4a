#include "SetupViewModel.h"

#include "BuildConstants.h"
#include "ByteFormatter.h"
#include "DownloadCheckpoint.h"
#include "FileSystem.h"
#include "HttpClient.h"
#include "InstallLogModel.h"
#include "IntegrityVerifier.h"
#include "ManifestLoader.h"
#include "PackageDatabase.h"
#include "SetupPaths.h"
#include "Sha256Digest.h"
#include "StreamingHasher.h"
#include "SystemInfo.h"
#include "UrlText.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>
#include <limits>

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

constexpr qint64 freeSpaceMargin = 1073741824LL; // 2^30

// A HEAD request's size: nothing when no HTTP answer came (the question may be asked again), 0
// for an answer that states no size of the package.
QCoro::Task<std::optional<qint64>> headAnswer(QUrl url)
{
    // The length of the bytes themselves, as the download fetches them: an answer compressed for
    // the client (Apache's mod_deflate compresses HEAD answers too) carries none.
    platform::http::Headers identity;
    identity.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")});
    const auto response = co_await platform::http::head(url, 20s, std::move(identity));
    if (!response || response->status == 0)
        co_return std::nullopt;
    // An error page's length is the page's, not the package's: taken as the package size it
    // would end a transfer early, and the mismatch that follows would delete the partial file.
    if (response->status < 200 || response->status > 299)
        co_return 0;
    const auto length = response->header("Content-Length");
    if (!length)
        co_return 0;
    co_return SetupViewModel::parseContentLength(*length).value_or(0);
}

} // namespace

SetupViewModel::Environment SetupViewModel::defaultEnvironment()
{
    return Environment{
        ManifestLoader::manifestURL(),
        VolumeQueries{&platform::sys::availableCapacityForImportantUsage, &platform::sys::availableCapacity},
        &platform::sys::physicalMemoryBytes,
        InstallManager::Options{},
        std::make_shared<DownloadPacer>(),
        ManifestLoader::publicKey(),
    };
}

SetupViewModel::SetupViewModel(QObject* parent)
    : SetupViewModel(defaultEnvironment(), parent)
{
}

SetupViewModel::SetupViewModel(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_state(m_environment.state ? m_environment.state : new SetupFlowState(this))
    , m_downloader(new ResumableDownloader(m_environment.pacer ? m_environment.pacer : std::make_shared<DownloadPacer>(),
                                           &m_state->transfer(), this))
    , m_hasher(new StreamingHasher(this))
    , m_lookupPause(new QTimer(this))
{
    m_lookupPause->setSingleShot(true);
    m_lookupPause->setInterval(m_environment.lookupPause);
    connect(m_lookupPause, &QTimer::timeout, this, [this] { (void)refreshLocalPayloadStatus(); });
    // The state's changes are the model's: the screens and what follows the flow observe either.
    connect(m_state, &SetupFlowState::phaseChanged, this, &SetupViewModel::phaseChanged);
    connect(m_state, &SetupFlowState::manifestChanged, this, &SetupViewModel::manifestChanged);
    connect(m_state, &SetupFlowState::selectionChanged, this, &SetupViewModel::selectionChanged);
    connect(m_state, &SetupFlowState::keepPayloadChanged, this, &SetupViewModel::keepPayloadChanged);
    connect(m_state, &SetupFlowState::errorMessageChanged, this, &SetupViewModel::errorMessageChanged);
    connect(m_state, &SetupFlowState::profileChanged, this, &SetupViewModel::profileChanged);
    connect(m_state, &SetupFlowState::recommendationChanged, this, &SetupViewModel::recommendationChanged);
    connect(m_state, &SetupFlowState::recommendationReasonChanged, this, &SetupViewModel::recommendationReasonChanged);
    connect(m_state, &SetupFlowState::verifyProgressChanged, this, &SetupViewModel::verifyProgressChanged);
    connect(m_state, &SetupFlowState::installProgressChanged, this, &SetupViewModel::installProgressChanged);
    connect(m_state, &SetupFlowState::installMessageChanged, this, &SetupViewModel::installMessageChanged);
    connect(m_state, &SetupFlowState::installStartTimeChanged, this, &SetupViewModel::installStartTimeChanged);
    connect(m_state, &SetupFlowState::installHasReceivedFractionChanged, this,
            &SetupViewModel::installHasReceivedFractionChanged);
    connect(m_state, &SetupFlowState::installLogLinesChanged, this, &SetupViewModel::installLogLinesChanged);
    connect(m_state, &SetupFlowState::resumeStateChanged, this, &SetupViewModel::resumeStateChanged);
    connect(m_state, &SetupFlowState::activeDestinationChanged, this, &SetupViewModel::activeDestinationChanged);
    connect(m_state, &SetupFlowState::activePayloadInfoChanged, this, &SetupViewModel::activePayloadInfoChanged);
    connect(m_state, &SetupFlowState::localPayloadStatusChanged, this, &SetupViewModel::localPayloadStatusChanged);
    connect(m_state, &SetupFlowState::installedVersionChanged, this, &SetupViewModel::installedVersionChanged);
}

SetupViewModel::~SetupViewModel() = default;

// ---- observable fields -------------------------------------------------------------------------

bool SetupViewModel::VerifiedPackage::isUnchanged() const
{
    const QFileInfo info(file);
    return info.isFile() && info.size() == size && info.lastModified() == modified;
}

void SetupViewModel::setPhase(Phase phase)
{
    m_installationFailed = false;
    m_state->setPhase(std::move(phase));
}

void SetupViewModel::setSelection(PayloadSelection selection)
{
    if (selection == m_state->selection())
        return;
    // What was found for the earlier choice no longer describes this one: until the new choice's
    // lookup answers, nothing is offered (Return then downloads the new choice, never continues
    // the old one's file).
    supersedeLookups();
    m_state->setLocalPayloadStatus({});
    m_state->setSelection(std::move(selection));
}

void SetupViewModel::supersedeLookups()
{
    ++m_lookupGeneration;
    m_lookupPause->stop();
}

void SetupViewModel::setKeepPayload(bool keep)
{
    m_state->setKeepPayload(keep);
}

void SetupViewModel::goBack()
{
    m_state->setErrorMessage(std::nullopt);
    setPhase({Phase::ready, {}});
}

QString SetupViewModel::customUrl() const
{
    return selection().kind == PayloadSelection::custom ? selection().url : QString();
}

QString SetupViewModel::customSha256() const
{
    return selection().kind == PayloadSelection::custom ? selection().sha256 : QString();
}

void SetupViewModel::setCustomUrl(const QString& url)
{
    setSelection(PayloadSelection::customWith(url, customSha256()));
}

void SetupViewModel::setCustomSha256(const QString& sha256)
{
    setSelection(PayloadSelection::customWith(customUrl(), sha256));
}

void SetupViewModel::selectPackage(SetupFlowState::PackageKind kind)
{
    // The cards offer the two packages of the release; the custom package is chosen by typing.
    if (kind == SetupFlowState::Full || kind == SetupFlowState::Light)
        setSelection(PayloadSelection{static_cast<PayloadSelection::Case>(kind)});
}

void SetupViewModel::selectOtherDownload()
{
    // Only what the caption names: its file must still be there.
    if (phase().kind != Phase::ready)
        return;
    auto other = m_state->otherRecordedPackage();
    if (other && fileSize(resumeState()->destinationPath) > 0)
        setSelection(std::move(other->first));
}

// ---- start-up ----------------------------------------------------------------------------------

QCoro::Task<> SetupViewModel::load()
{
    QPointer self(this);
    setPhase({Phase::loading, {}});

    const QUrl manifestURL = m_environment.manifestURL;
    auto fetched = co_await ManifestLoader::fetch(manifestURL, m_environment.manifestPublicKey);
    if (!self)
        co_return;
    if (fetched) {
        m_state->setManifest(std::move(*fetched));
    } else {
        m_state->setManifest(ManifestLoader::fallback());
        // The site was reached when what it served failed verification: that text stands alone.
        const SetupError& error = fetched.error();
        m_state->setErrorMessage(ManifestLoader::ManifestError::is(error, ManifestLoader::ManifestError::unverified)
                                     ? error.description()
                                     : QStringLiteral("Could not reach ") + manifestURL.host() +
                                           QStringLiteral(" — using embedded release info. ") + error.description());
    }

    const std::optional<qint64> freeBytes = availableBytes(SetupPaths::applicationSupport(), m_environment.volume);
    m_state->setProfile(SystemProfile{m_environment.physicalMemory(), freeBytes.value_or(0)});

    if (manifest()) {
        const PayloadSelection recommended = recommendation(profile(), *manifest());
        m_state->setRecommendation(recommended, recommendationReason(profile(), recommended, *manifest()));
        setSelection(recommended);
    }

    m_state->setResumeState(ResumeState::load());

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
    const std::optional<qint64> answer = co_await headAnswer(std::move(url));
    co_return answer.value_or(0);
}

bool SetupViewModel::isCompleteHttpUrl(const QUrl& url)
{
    const QString scheme = url.scheme();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

qint64 SetupViewModel::requiredFreeBytes(qint64 expectedBytes, qint64 presentBytes)
{
    const qint64 missing = std::max<qint64>(0, expectedBytes - std::max<qint64>(0, presentBytes));
    qint64 sum = 0;
    if (__builtin_add_overflow(missing, freeSpaceMargin, &sum))
        return std::numeric_limits<qint64>::max();
    return sum;
}

QCoro::Task<qint64> SetupViewModel::customPackageSize(QUrl url, bool askAgain)
{
    // Only a complete URL names a server to ask: text typed halfway ("http:/", a bare word, a
    // scheme without a host) is resolved without the network.
    if (!isCompleteHttpUrl(url))
        co_return 0;
    const QString key = url.toString(QUrl::FullyEncoded);
    if (!askAgain) {
        if (const auto known = m_remoteSizes.constFind(key); known != m_remoteSizes.constEnd())
            co_return *known;
    }
    QPointer self(this);
    const std::optional<qint64> answer = co_await headAnswer(url);
    if (self && answer)
        self->m_remoteSizes.insert(key, *answer);
    co_return answer.value_or(0);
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

QCoro::Task<std::optional<SetupViewModel::Package>> SetupViewModel::activePayload(bool askAgain)
{
    QPointer self(this);
    const PayloadManifest manifest = m_state->manifest().value_or(ManifestLoader::fallback());
    const PayloadSelection selection = m_state->selection();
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
        qint64 size = co_await customPackageSize(*url, askAgain);
        if (!self)
            co_return std::nullopt;
        // A server silent about the size before a transfer told it to the recorded transfer.
        if (size < 1 && resumeState() && resumeState()->url == url->toString(QUrl::FullyEncoded))
            size = resumeState()->expectedBytes;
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
    co_return Package{selection, std::move(entry), std::move(file)};
}

QCoro::Task<> SetupViewModel::refreshLocalPayloadStatus()
{
    QPointer self(this);
    const quint64 generation = m_lookupGeneration;
    auto resolved = co_await activePayload(false);
    // A lookup that finishes after the selection changed, or after an action took the package
    // over, is dropped: it would describe (and make active) a package no longer chosen.
    if (!self || generation != self->m_lookupGeneration)
        co_return;
    if (!resolved) {
        m_state->setLocalPayloadStatus({});
        co_return;
    }
    PayloadManifest::Payload entry = std::move(resolved->entry);
    const QString file = std::move(resolved->file);
    const qint64 expected = entry.sizeBytes;
    m_state->setActiveDestination(file);
    m_state->setActivePayloadInfo(std::move(entry));
    const qint64 size = fileSize(readablePackage(file));
    if (size < 1)
        m_state->setLocalPayloadStatus({});
    else if (size >= expected)
        m_state->setLocalPayloadStatus({LocalPayloadStatus::complete, size, expected});
    else
        m_state->setLocalPayloadStatus({LocalPayloadStatus::partial, size, expected});
}

void SetupViewModel::discardLocalPayload()
{
    if (!activeDestination())
        return;
    (void)platform::fs::removeItem(*activeDestination());
    ResumableDownloader::removeStaleLock(*activeDestination());
    if (resumeState() && resumeState()->destinationPath == *activeDestination()) {
        ResumeState::clear();
        m_state->setResumeState(std::nullopt);
    }
    m_state->setLocalPayloadStatus({});
}

// ---- download, verification, installation -------------------------------------------------------

namespace {

QString notEnoughSpaceText(qint64 needed)
{
    return QStringLiteral("Not enough free disk space. Need ") + ByteFormatter::size(needed) +
           QStringLiteral(" on the destination volume.");
}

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
    // From here on this action owns the active package: a lookup still under way is stale.
    supersedeLookups();
    m_verifiedPackage.reset();
    auto resolved = co_await activePayload(true);
    if (!self || !resolved)
        co_return;
    Package package = std::move(*resolved);

    const std::optional<QString> digest = co_await expectedDigest(package.entry.url, package.entry.sha256);
    if (!self || !digest)
        co_return;
    package.entry.sha256 = *digest;

    // The free-space probe below creates a folder at the package's place: not through a link.
    if (auto prepared = ResumableDownloader::prepareFolder(package.file); !prepared) {
        setPhase(Phase::failedWith(prepared.error().description()));
        co_return;
    }
    // A partial file is continued, so only what is missing must fit (measured before the probe
    // may leave a folder there).
    const qint64 present = QFileInfo(package.file).isFile() ? fileSize(package.file) : 0;
    const std::optional<qint64> free = availableBytes(package.file, m_environment.volume);
    if (free && *free < requiredFreeBytes(package.entry.sizeBytes, present)) {
        setPhase(Phase::failedWith(notEnoughSpaceText(std::max<qint64>(0, package.entry.sizeBytes - present))));
        co_return;
    }

    // The record of another package is replaced, but its partial file stays where selecting that
    // package finds it again; the lock a killed transfer left beside it would point at nothing.
    if (resumeState() && resumeState()->destinationPath != package.file)
        ResumableDownloader::removeStaleLock(resumeState()->destinationPath);
    m_state->setActiveDestination(package.file);
    m_state->setActivePayloadInfo(package.entry);
    m_state->setResumeState(ResumeState{package.selection.key(), package.entry.url.toString(QUrl::FullyEncoded), package.file,
                               package.entry.sizeBytes, package.entry.sha256, std::nullopt});
    resumeState()->save();
    setPhase({Phase::downloading});
    m_hasher->follow(package.file);

    ResumableDownloader::SizeLearned learned = sizeLearnedFor(package.file);
    auto transfer = co_await m_downloader->download(package.entry.url, package.file, package.entry.sizeBytes, std::move(learned));
    if (!self)
        co_return;
    co_await finishTransfer(std::move(transfer), package.file, package.entry.sha256);
}

QCoro::Task<> SetupViewModel::finishTransfer(Result<void> transfer, QString destination, QString expectedSHA256)
{
    if (transfer) {
        co_await verify(std::move(destination), std::move(expectedSHA256));
        co_return;
    }
    // curl has ended: the state saved now is the partial file's as the next start finds it.
    m_hasher->stop();
    if (transfer.error().isCancellation())
        setPhase({Phase::paused});
    else
        setPhase(Phase::failedWith(transfer.error().description()));
}

ResumableDownloader::SizeLearned SetupViewModel::sizeLearnedFor(QString file)
{
    return [self = QPointer(this), file = std::move(file)](qint64 size) -> Result<void> {
        if (!self)
            return {};
        return self->applyLearnedSize(file, size);
    };
}

Result<void> SetupViewModel::applyLearnedSize(const QString& file, qint64 size)
{
    if (resumeState() && resumeState()->destinationPath == file) {
        ResumeState record = *resumeState();
        record.expectedBytes = size;
        record.save();
        m_state->setResumeState(std::move(record));
    }
    if (activePayloadInfo() && activeDestination() == file && activePayloadInfo()->sizeBytes < 1) {
        PayloadManifest::Payload info = *activePayloadInfo();
        info.sizeBytes = size;
        m_state->setActivePayloadInfo(std::move(info));
    }
    // What is on disk already takes no more room; the rest must fit beside the same margin.
    const qint64 present = fileSize(file);
    // Asked of the folder: curl creates the file only with the first bytes of the body, and the
    // question creates what it asks about when it is missing.
    const std::optional<qint64> free = availableBytes(QFileInfo(file).absolutePath(), m_environment.volume);
    if (free && *free < requiredFreeBytes(size, present))
        return std::unexpected(SetupError::fileSystem(notEnoughSpaceText(std::max<qint64>(size - present, 0))));
    return {};
}

void SetupViewModel::pauseDownload()
{
    m_downloader->pause();
    // The record names the file of the transfer under way (both transfer actions run from it).
    if (!resumeState())
        return;
    ResumeState record = *resumeState();
    record.downloadedBytes = fileSize(record.destinationPath);
    record.save();
    m_state->setResumeState(std::move(record));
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
    supersedeLookups();
    m_verifiedPackage.reset();
    if (!resumeState()) {
        setPhase({Phase::ready});
        co_return;
    }
    const ResumeState record = *resumeState();
    const std::optional<QUrl> url = parseUrl(record.url);
    if (!url) {
        setPhase(Phase::failedWith(QStringLiteral("Stored download URL is invalid: ") + record.url));
        co_return;
    }
    const std::optional<QString> expectedSHA256 = co_await expectedDigest(*url, record.sha256);
    if (!self || !expectedSHA256)
        co_return;
    m_state->setActiveDestination(record.destinationPath);
    if (manifest()) {
        if (record.payloadKey == u"full")
            m_state->setActivePayloadInfo(manifest()->full);
        else if (record.payloadKey == u"light")
            m_state->setActivePayloadInfo(manifest()->light);
        else
            m_state->setActivePayloadInfo(std::nullopt);
    }
    setPhase({Phase::downloading});
    m_hasher->follow(record.destinationPath);

    ResumableDownloader::SizeLearned learned = sizeLearnedFor(record.destinationPath);
    auto transfer = co_await m_downloader->download(*url, record.destinationPath, record.expectedBytes, std::move(learned));
    if (!self)
        co_return;
    co_await finishTransfer(std::move(transfer), record.destinationPath, *expectedSHA256);
}

QCoro::Task<bool> SetupViewModel::verify(QString destination, QString expectedSHA256)
{
    QPointer self(this);
    m_verifiedPackage.reset();
    setPhase({Phase::verifying});
    m_state->setVerifyProgress(0.0);
    // How the file looks before it is read: a change while or after it is read shows later.
    const QFileInfo before(destination);
    const qint64 sizeBefore = before.isFile() ? before.size() : -1;
    const QDateTime modifiedBefore = before.lastModified();

    // Callbacks are built as named locals: GCC 12 mishandles temporaries converted to a
    // coroutine's parameter type inside a co_await expression (destroyed twice).
    std::function<void(double)> progress = [self](double fraction) {
        postToModel(self, [fraction](SetupViewModel& model) {
            model.m_state->setVerifyProgress(fraction);
        });
    };
    // An empty expected digest matches nothing: a package is only ever installed after a real match.
    const auto matches = [&expectedSHA256](const QString& digest) {
        return Sha256Digest::sameHexDigest(digest.toStdString(), expectedSHA256.toStdString());
    };
    // What was hashed while the package came in (in this run, or saved by an earlier one) leaves
    // only the rest to hash. Its digest alone never condemns the package: the file may have been
    // changed behind the program's back, so a mismatch is decided by a full hash from byte 0.
    if (m_hasher->path() == destination || hasSavedHash(destination)) {
        m_hasher->follow(destination);
        std::function<void(double)> streamedProgress = progress;
        const auto streamed = co_await m_hasher->finish(std::move(streamedProgress));
        if (!self)
            co_return false;
        if (streamed && matches(*streamed)) {
            // All of it may have been hashed while it arrived: no progress was left to report.
            m_state->setVerifyProgress(1.0);
            m_verifiedPackage = VerifiedPackage{destination, *streamed, sizeBefore, modifiedBefore};
            setPhase({Phase::verified});
            co_return true;
        }
        DownloadCheckpoint::storeHash(destination, std::nullopt); // it has not earned a second use
        m_state->setVerifyProgress(0.0);
    }
    auto digest = co_await IntegrityVerifier::sha256Hex(readablePackage(destination), std::move(progress));
    // Stopped because the program quits: the next start verifies again.
    if (!self || (!digest && digest.error().isCancellation()))
        co_return false;
    if (!digest) {
        setPhase(Phase::failedWith(QStringLiteral("Verification failed: ") + digest.error().description()));
        co_return false;
    }
    if (matches(*digest)) {
        m_verifiedPackage = VerifiedPackage{destination, *digest, sizeBefore, modifiedBefore};
        setPhase({Phase::verified});
        co_return true;
    }
    (void)platform::fs::removeItem(destination);
    DownloadCheckpoint::clear();
    setPhase(Phase::failedWith(checksumMismatchText(expectedSHA256, *digest)));
    co_return false;
}

bool SetupViewModel::hasSavedHash(const QString& destination)
{
    const auto checkpoint = DownloadCheckpoint::load(destination);
    return checkpoint && checkpoint->hash;
}

QCoro::Task<> SetupViewModel::useLocalPayload()
{
    BusyScope busy(*this);
    if (!busy.acquired())
        co_return;
    if (localPayloadStatus().kind != LocalPayloadStatus::complete || !activeDestination() || !activePayloadInfo())
        co_return;
    supersedeLookups();
    QPointer self(this);
    const QString destination = *activeDestination();
    const std::optional<QString> expectedSHA256 = co_await expectedDigest(activePayloadInfo()->url, activePayloadInfo()->sha256);
    if (!self || !expectedSHA256)
        co_return;
    co_await verify(destination, *expectedSHA256);
}

QStringList SetupViewModel::installLogLines() const
{
    return m_state->installLog()->lines();
}

void SetupViewModel::applyInstallProgress(const InstallManager::ProgressUpdate& update)
{
    if (update.fraction) {
        m_state->setInstallProgress(*update.fraction);
        m_state->setInstallHasReceivedFraction(true);
    }
    if (update.message)
        m_state->setInstallMessage(*update.message);
    if (update.rawLine)
        m_state->appendInstallLogLines(QStringList{*update.rawLine});
}

QCoro::Task<> SetupViewModel::install()
{
    BusyScope busy(*this);
    if (!busy.acquired())
        co_return;
    if (!m_verifiedPackage) {
        setPhase(Phase::failedWith(QStringLiteral("Missing downloaded package.")));
        co_return;
    }
    const VerifiedPackage package = *m_verifiedPackage;
    co_await installSteps(package.file, package.sha256, package.size, std::nullopt);
}

QCoro::Task<> SetupViewModel::followRunningJob(InstallManager::RunningJob job)
{
    BusyScope busy(*this);
    if (!busy.acquired())
        co_return;
    // The installing screen names the package and its size when it is the selected one.
    if (activeDestination() != job.packagePath) {
        m_state->setActiveDestination(job.packagePath);
        m_state->setActivePayloadInfo(std::nullopt);
    }
    const QString file = job.packagePath;
    const qint64 size = activePayloadInfo() ? activePayloadInfo()->sizeBytes : 0;
    co_await installSteps(file, QString(), size, std::move(job));
}

QCoro::Task<> SetupViewModel::installSteps(QString file, QString sha256, qint64 size,
                                           std::optional<InstallManager::RunningJob> running)
{
    QPointer self(this);
    supersedeLookups();
    // The screens name the package being installed: this one, whatever was looked up meanwhile.
    if (activeDestination() != file) {
        m_state->setActiveDestination(file);
        if (!activePayloadInfo() || SetupPaths::payloadFile(activePayloadInfo()->url) != file)
            m_state->setActivePayloadInfo(std::nullopt);
    }
    setPhase({Phase::installing});
    m_state->setInstallingFile(file);
    m_state->setInstallProgress(0.0);
    m_state->setInstallHasReceivedFraction(false);
    m_state->clearInstallLog();
    // A job found running started when its helper wrote its process id; a new one only when the
    // administrator has approved it (until then the screen waits for that approval).
    if (running)
        beginInstallClock(running->startedAt.isValid() ? running->startedAt : QDateTime::currentDateTime(), size);
    else
        awaitAdministrator();
    InstallManager::Options options = m_environment.install;
    options.onJobStarted = [self, size] {
        postToModel(self, [size](SetupViewModel& model) { model.beginInstallClock(QDateTime::currentDateTime(), size); });
    };

    std::function<void(InstallManager::ProgressUpdate)> onProgress = [self](InstallManager::ProgressUpdate update) {
        postToModel(self, [update = std::move(update)](SetupViewModel& model) { model.applyInstallProgress(update); });
    };
    // One post per read of the log, however many lines it brought.
    std::function<void(QStringList)> onLogLines = [self](QStringList lines) {
        postToModel(self, [lines = std::move(lines)](SetupViewModel& model) { model.m_state->appendInstallLogLines(lines); });
    };
    const bool adopted = running.has_value();
    Result<void> installed;
    if (running)
        installed = co_await InstallManager::followRunningJob(std::move(*running), std::move(onProgress),
                                                              std::move(onLogLines), std::move(options));
    else
        installed = co_await InstallManager::installPackage(file, sha256, std::move(onProgress), std::move(onLogLines),
                                                            std::move(options));
    if (!self)
        co_return;
    if (!installed) {
        setPhase(Phase::failedWith(installed.error().description()));
        m_installationFailed = m_verifiedPackage && m_verifiedPackage->file == file;
        co_return;
    }
    m_verifiedPackage.reset();
    if (!keepPayload())
        (void)platform::fs::removeItem(file);
    ResumableDownloader::removeStaleLock(file);
    // A job found at start-up may have installed another package than the recorded one: that
    // record still describes a download of its own.
    if (!adopted || (resumeState() && resumeState()->destinationPath == file)) {
        ResumeState::clear();
        m_state->setResumeState(std::nullopt);
    }
    m_state->setActiveDestination(std::nullopt);
    m_state->setActivePayloadInfo(std::nullopt);
    setPhase({Phase::installed});
}

QCoro::Task<> SetupViewModel::retry()
{
    BusyScope busy(*this);
    if (!busy.acquired())
        co_return;
    // After a failed installation (a dismissed prompt, a package manager holding its lock) the
    // package is complete and checked: try the installation again, not the download.
    if (m_installationFailed && m_verifiedPackage && fileSize(readablePackage(m_verifiedPackage->file)) > 0) {
        co_await retryInstallation(*m_verifiedPackage);
        co_return;
    }
    if (resumeState()) {
        const qint64 size = fileSize(resumeState()->destinationPath);
        if (size > 0 && size < resumeState()->expectedBytes) {
            co_await resumeDownloadSteps();
            co_return;
        }
    }
    co_await startDownloadSteps();
}

QCoro::Task<> SetupViewModel::retryInstallation(VerifiedPackage package)
{
    if (!package.isUnchanged()) {
        // Touched since it was checked (or moved aside by an installation that never ended):
        // check it again; a mismatch deletes it and ends in the failed phase as usual.
        QPointer self(this);
        const bool matches = co_await verify(package.file, package.sha256);
        if (!self || !matches || !m_verifiedPackage)
            co_return;
        package = *m_verifiedPackage;
    }
    co_await installSteps(package.file, package.sha256, package.size, std::nullopt);
}

void SetupViewModel::awaitAdministrator()
{
    m_state->setInstallStartTime(std::nullopt);
    m_state->setInstallMessage(QStringLiteral("Waiting for the administrator's approval…"));
}

void SetupViewModel::beginInstallClock(const QDateTime& since, qint64 size)
{
    m_state->setInstallStartTime(since);
    if (size > 0)
        m_state->setInstallMessage(QStringLiteral("Installing Orvanta — writing ") + ByteFormatter::size(size) +
                                   QStringLiteral(" to disk…"));
    else
        m_state->setInstallMessage(QStringLiteral("Installing Orvanta — this can take several minutes…"));
}

// ---- entry points ------------------------------------------------------------------------------
// A task that is let go keeps running to its end; the model's own guards decide what a second
// press while one runs does.

void SetupViewModel::requestLoad()
{
    if (m_loadRequested)
        return;
    m_loadRequested = true;
    (void)load();
}

void SetupViewModel::requestRefreshLocalPayloadStatus()
{
    // Only a custom URL whose answer this session does not have yet waits for typing to pause:
    // every other choice is resolved without the network, at once.
    if (selection().kind == PayloadSelection::custom) {
        const std::optional<QUrl> url = parseUrl(selection().url);
        if (url && isCompleteHttpUrl(*url) && !m_remoteSizes.contains(url->toString(QUrl::FullyEncoded))) {
            m_lookupPause->start();
            return;
        }
    }
    m_lookupPause->stop();
    (void)refreshLocalPayloadStatus();
}

void SetupViewModel::requestStartDownload()
{
    (void)startDownload();
}

void SetupViewModel::requestFreshDownload()
{
    discardLocalPayload();
    (void)startDownload();
}

void SetupViewModel::requestUseLocalPayload()
{
    (void)useLocalPayload();
}

void SetupViewModel::requestContinueWithLocalPayload()
{
    if (localPayloadStatus().kind == LocalPayloadStatus::complete)
        (void)useLocalPayload();
    else
        (void)startDownload();
}

void SetupViewModel::requestPause()
{
    pauseDownload();
}

void SetupViewModel::requestResumeDownload()
{
    (void)resumeDownload();
}

void SetupViewModel::requestInstall()
{
    (void)install();
}

void SetupViewModel::requestRetry()
{
    (void)retry();
}

void SetupViewModel::showModelSourceForm()
{
    setPhase({Phase::onlineModelSetup});
}

void SetupViewModel::finishModelSourceForm(const QString& savedName)
{
    if (!savedName.isEmpty())
        m_state->setSavedModelSource(savedName);
    setPhase({Phase::installed});
}

QCoro::Task<> SetupViewModel::refreshInstalledVersion()
{
    QPointer self(this);
    const auto answer = co_await platform::packages::installedVersion(QStringLiteral(ORVANTA_DEBIAN_PACKAGE),
                                                                      m_environment.packageDatabase);
    if (!self)
        co_return;
    // A question that failed says nothing: the screen shows no line, as when none is installed.
    m_state->setInstalledVersion(answer ? *answer : std::nullopt);
}

void SetupViewModel::requestInstalledVersion()
{
    (void)refreshInstalledVersion();
}

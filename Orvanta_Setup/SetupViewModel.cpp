#include "SetupViewModel.h"

#include "FileSystem.h"
#include "HttpClient.h"
#include "ManifestLoader.h"
#include "SetupPaths.h"
#include "SystemInfo.h"
#include "UrlText.h"

#include <QPointer>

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
    };
}

SetupViewModel::SetupViewModel(QObject* parent)
    : SetupViewModel(defaultEnvironment(), parent)
{
}

SetupViewModel::SetupViewModel(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_downloader(new ResumableDownloader(this))
{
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
                                             const PayloadSelection& selection, const PayloadManifest& manifest)
{
    if (!profile)
        return QStringLiteral("Could not read system info.");
    const double ram = inGB(profile->totalRAMBytes);
    const double disk = inGB(profile->freeDiskBytes);
    const double fullNeeds = inGB(manifest.full.sizeBytes) + fullDiskHeadroomGB;
    const QString r = roundedGB(ram);
    const QString d = roundedGB(disk);
    if (selection.kind == PayloadSelection::full)
        return QStringLiteral("This Mac has ") + r + QStringLiteral(" GB memory and ") + d +
               QStringLiteral(" GB free disk space, so the Full installer is recommended.");
    if (ram < fullMemoryGB)
        return QStringLiteral("This Mac has ") + r +
               QStringLiteral(" GB memory. The Light installer is recommended; you can add an online or local model "
                              "source after installing.");
    return QStringLiteral("This Mac has only ") + d + QStringLiteral(" GB free disk space (Full needs about ") +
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
    auto [entry, file] = std::move(*resolved);
    const qint64 expected = entry.sizeBytes;
    setActiveDestination(file);
    setActivePayloadInfo(std::move(entry));
    const qint64 size = fileSize(file);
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
    if (m_resumeState && m_resumeState->destinationPath == *m_activeDestination) {
        ResumeState::clear();
        setResumeState(std::nullopt);
    }
    setLocalPayloadStatus({});
}

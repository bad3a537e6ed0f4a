// The setup model's side that faces the screens: texts built from its figures, the phase and
// kind names the screens are chosen by, and the entry points that buttons press.

#include "SetupViewModel.h"

#include "ByteFormatter.h"
#include "InstallLogModel.h"
#include "PlatformWords.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

namespace {

constexpr qint64 freeSpaceMargin = 1073741824LL; // 2^30, as the download's own check

QVariantMap cardTexts(const std::optional<PayloadManifest>& manifest, const PayloadManifest::Payload PayloadManifest::*entry)
{
    if (!manifest)
        return {{QStringLiteral("displayName"), QStringLiteral("—")},
                {QStringLiteral("summary"), QString()},
                {QStringLiteral("sizeText"), QString()}};
    const PayloadManifest::Payload& payload = (*manifest).*entry;
    return {{QStringLiteral("displayName"), payload.displayName},
            {QStringLiteral("summary"), payload.summary},
            {QStringLiteral("sizeText"), ByteFormatter::size(payload.sizeBytes)}};
}

// a + b in 64 bits, held at the largest value instead of wrapping.
qint64 saturatingSum(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

} // namespace

void SetupViewModel::connectScreenSignals()
{
    m_installLog = new InstallLogModel(this);
    for (auto changed : {&SetupViewModel::profileChanged, &SetupViewModel::manifestChanged, &SetupViewModel::selectionChanged})
        connect(this, changed, this, &SetupViewModel::selectionWarningChanged);
    for (auto changed : {&ResumableDownloader::bytesDownloadedChanged, &ResumableDownloader::expectedBytesChanged,
                         &ResumableDownloader::bytesPerSecondChanged, &ResumableDownloader::estimatedSecondsRemainingChanged,
                         &ResumableDownloader::lastErrorChanged, &ResumableDownloader::unproductiveAttemptsChanged,
                         &ResumableDownloader::nextAttemptAtChanged})
        connect(m_downloader, changed, this, &SetupViewModel::downloadFiguresChanged);
    // The installation forgets its package when it ends; the installed screen still names a kept one.
    connect(this, &SetupViewModel::phaseChanged, this, [this] {
        if (m_phase.kind == Phase::installing)
            m_installingFile = m_activeDestination;
        emit keptPackageChanged();
    });
    connect(this, &SetupViewModel::keepPayloadChanged, this, &SetupViewModel::keptPackageChanged);
}

QString SetupViewModel::phaseName() const
{
    switch (m_phase.kind) {
    case Phase::loading: return QStringLiteral("loading");
    case Phase::ready: return QStringLiteral("ready");
    case Phase::downloading: return QStringLiteral("downloading");
    case Phase::paused: return QStringLiteral("paused");
    case Phase::verifying: return QStringLiteral("verifying");
    case Phase::verified: return QStringLiteral("verified");
    case Phase::installing: return QStringLiteral("installing");
    case Phase::installed: return QStringLiteral("installed");
    case Phase::onlineModelSetup: return QStringLiteral("onlineModelSetup");
    case Phase::failed: return QStringLiteral("failed");
    }
    return {};
}

QString SetupViewModel::versionText() const
{
    return m_manifest ? QStringLiteral("v") + m_manifest->version : QString();
}

QString SetupViewModel::profileHeading() const
{
    return m_profile ? platform::PlatformWords::current().recommendedHeading : QStringLiteral("Choose an installer");
}

QString SetupViewModel::memoryText() const
{
    return m_profile ? ByteFormatter::size(m_profile->totalRAMBytes) : QString();
}

QString SetupViewModel::freeDiskText() const
{
    return m_profile ? ByteFormatter::size(m_profile->freeDiskBytes) : QString();
}

QVariantMap SetupViewModel::fullCard() const
{
    return cardTexts(m_manifest, &PayloadManifest::full);
}

QVariantMap SetupViewModel::lightCard() const
{
    return cardTexts(m_manifest, &PayloadManifest::light);
}

QString SetupViewModel::customUrl() const
{
    return m_selection.kind == PayloadSelection::custom ? m_selection.url : QString();
}

QString SetupViewModel::customSha256() const
{
    return m_selection.kind == PayloadSelection::custom ? m_selection.sha256 : QString();
}

void SetupViewModel::setCustomUrl(const QString& url)
{
    setSelection(PayloadSelection::customWith(url, customSha256()));
}

void SetupViewModel::setCustomSha256(const QString& sha256)
{
    setSelection(PayloadSelection::customWith(customUrl(), sha256));
}

QString SetupViewModel::selectionWarning() const
{
    if (!m_profile || !m_manifest)
        return {};
    qint64 needed = 0;
    if (m_selection.kind == PayloadSelection::full)
        needed = m_manifest->full.sizeBytes;
    else if (m_selection.kind == PayloadSelection::light)
        needed = m_manifest->light.sizeBytes;
    // A size within the margin of the 64-bit limit cannot be represented with it; such a package
    // needs more than any disk holds, so the warning names the largest count instead of wrapping.
    const qint64 required = saturatingSum(needed, freeSpaceMargin);
    if (m_profile->freeDiskBytes >= required)
        return {};
    return QStringLiteral("Not enough free disk space. You need at least ") + ByteFormatter::size(required) +
           QStringLiteral(" available.");
}

QString SetupViewModel::localPayloadKind() const
{
    switch (m_localPayloadStatus.kind) {
    case LocalPayloadStatus::none: return QStringLiteral("none");
    case LocalPayloadStatus::partial: return QStringLiteral("partial");
    case LocalPayloadStatus::complete: return QStringLiteral("complete");
    }
    return {};
}

QString SetupViewModel::localPayloadSentence() const
{
    const QString sizes = ByteFormatter::size(m_localPayloadStatus.bytes) + QStringLiteral(" of ") +
                          ByteFormatter::size(m_localPayloadStatus.expected) + QStringLiteral(").");
    switch (m_localPayloadStatus.kind) {
    case LocalPayloadStatus::none: return {};
    case LocalPayloadStatus::partial: return QStringLiteral("A partial download was found (") + sizes;
    case LocalPayloadStatus::complete: return QStringLiteral("A complete installer was found (") + sizes;
    }
    return {};
}

QString SetupViewModel::packageFormatNote() const
{
    return platform::PlatformWords::current().packageFormatNote;
}

QString SetupViewModel::installedCallout() const
{
    return platform::PlatformWords::current().launchHint +
           QStringLiteral(" Model downloads run inside the app with the same resume and integrity protection.");
}

double SetupViewModel::downloadFraction() const
{
    const qint64 expected = m_downloader->expectedBytes();
    if (expected < 1)
        return 0;
    return static_cast<double>(m_downloader->bytesDownloaded()) / static_cast<double>(expected);
}

QString SetupViewModel::percentOf(double fraction)
{
    return QString::number(ByteFormatter::saturatingTruncation(fraction * 100.0)) + u'%';
}

QString SetupViewModel::percentText() const
{
    return percentOf(downloadFraction());
}

QString SetupViewModel::downloadSizeText() const
{
    return ByteFormatter::size(m_downloader->bytesDownloaded()) + QStringLiteral(" of ") +
           ByteFormatter::size(m_downloader->expectedBytes());
}

QString SetupViewModel::speedText() const
{
    return QStringLiteral("Speed: ") + ByteFormatter::speed(m_downloader->bytesPerSecond());
}

QString SetupViewModel::remainingText() const
{
    return QStringLiteral("Remaining: ") + ByteFormatter::eta(m_downloader->estimatedSecondsRemaining());
}

QString SetupViewModel::retryText() const
{
    if (m_downloader->unproductiveAttempts() < 1)
        return {};
    QString error = m_downloader->lastError().trimmed();
    if (error.isEmpty())
        error = QStringLiteral("The transfer is not making progress");
    else if (error.endsWith(u'.'))
        error.chop(1);
    const QDateTime next = m_downloader->nextAttemptAt();
    const QString when = next.isValid()
                             ? QStringLiteral("trying again at ") + next.toLocalTime().toString(QStringLiteral("HH:mm:ss"))
                             : QStringLiteral("trying again now");
    return error + QStringLiteral(" — ") + when + QStringLiteral(" (attempt %1).").arg(m_downloader->unproductiveAttempts() + 1);
}

QString SetupViewModel::verifyPercentText() const
{
    return percentOf(m_verifyProgress);
}

QString SetupViewModel::installPercentText() const
{
    return percentOf(m_installProgress);
}

QString SetupViewModel::elapsedString(const QDateTime& since, const QDateTime& now)
{
    // Milliseconds divided toward zero, as the seconds are truncated.
    return ByteFormatter::clock(since.msecsTo(now) / 1000);
}

QString SetupViewModel::elapsedText() const
{
    if (!m_installStartTime)
        return {};
    return QStringLiteral("Elapsed: ") + elapsedString(*m_installStartTime);
}

QString SetupViewModel::keptPackageCaption() const
{
    if (m_phase.kind != Phase::installed || !m_keepPayload || !m_installingFile)
        return {};
    const qint64 size = fileSize(*m_installingFile);
    if (size < 1)
        return {};
    return QStringLiteral("The installer file (") + ByteFormatter::size(size) + QStringLiteral(") is kept in ") +
           QFileInfo(*m_installingFile).absolutePath() + u'.';
}

QUrl SetupViewModel::keptPackageFolder() const
{
    if (keptPackageCaption().isEmpty())
        return {};
    return QUrl::fromLocalFile(QFileInfo(*m_installingFile).absolutePath());
}

QString SetupViewModel::closeQuestion() const
{
    switch (m_phase.kind) {
    case Phase::downloading:
        return QStringLiteral("The download stops when this window closes. The partial file is kept, and the download "
                              "can be resumed the next time you open Orvanta Setup.");
    case Phase::installing:
        return QStringLiteral("The installation goes on as administrator without this window, and you will not see "
                              "how it ends.");
    default:
        return {};
    }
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
    if (m_localPayloadStatus.kind == LocalPayloadStatus::complete)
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

void SetupViewModel::selectPackage(const QString& kind)
{
    setSelection(kind == u"light" ? PayloadSelection{PayloadSelection::light} : PayloadSelection{PayloadSelection::full});
}

void SetupViewModel::showModelSourceForm()
{
    setPhase({Phase::onlineModelSetup});
}

void SetupViewModel::finishModelSourceForm()
{
    setPhase({Phase::installed});
}

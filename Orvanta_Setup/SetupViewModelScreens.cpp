// The setup model's side that faces the screens: texts built from its figures, the phase and
// kind names the screens are chosen by, and the entry points that buttons press.

#include "SetupViewModel.h"

#include "BuildConstants.h"
#include "ByteFormatter.h"
#include "InstallLogModel.h"
#include "PackageDatabase.h"
#include "PlatformWords.h"
#include "UrlText.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace {

// Serves both cards: the member pointer picks which payload of the manifest is read. The map has
// the same three keys with or without a manifest, so code that reads them finds each one from the
// start.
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

} // namespace

void SetupViewModel::connectScreenSignals()
{
    m_installLog = new InstallLogModel(this);
    // selectionWarning is computed on each call from the profile, the manifest, the selection and
    // the local payload status, so a change in one of the four has to announce the warning too.
    // The signals are forwarded directly, with no slot between.
    for (auto changed : {&SetupViewModel::profileChanged, &SetupViewModel::manifestChanged, &SetupViewModel::selectionChanged,
                         &SetupViewModel::localPayloadStatusChanged})
        connect(this, changed, this, &SetupViewModel::selectionWarningChanged);
    // otherDownloadSentence depends on the phase, the manifest, the selection and the resume
    // record. It also looks at a file's size on disk, which has no signal of its own.
    for (auto changed : {&SetupViewModel::phaseChanged, &SetupViewModel::manifestChanged, &SetupViewModel::selectionChanged,
                         &SetupViewModel::resumeStateChanged, &SetupViewModel::localPayloadStatusChanged})
        connect(this, changed, this, &SetupViewModel::otherDownloadChanged);
    // The download texts below read the downloader directly and keep no copy. One shared signal
    // therefore stands for all its figures, and a new figure used in those texts must be added to
    // this list.
    for (auto changed : {&ResumableDownloader::bytesDownloadedChanged, &ResumableDownloader::expectedBytesChanged,
                         &ResumableDownloader::bytesPerSecondChanged, &ResumableDownloader::estimatedSecondsRemainingChanged,
                         &ResumableDownloader::lastErrorChanged, &ResumableDownloader::unproductiveAttemptsChanged,
                         &ResumableDownloader::nextAttemptAtChanged})
        connect(m_downloader, changed, this, &SetupViewModel::downloadFiguresChanged);
    // The installation forgets its package when it ends; the installed screen still names a kept one.
    connect(this, &SetupViewModel::phaseChanged, this, [this] {
        // The copy is taken while the signal is handled, so m_activeDestination must already be
        // set when the phase becomes installing. Later phases leave the copy alone, which is what
        // lets keptPackageCaption use it after the installation.
        if (m_phase.kind == Phase::installing)
            m_installingFile = m_activeDestination;
        // Sent on each phase change, because the caption is empty in every phase but installed.
        emit keptPackageChanged();
    });
    connect(this, &SetupViewModel::keepPayloadChanged, this, &SetupViewModel::keptPackageChanged);
    // installedVersionText compares the installed version with the manifest's, so its wording can
    // change although the installed version did not.
    connect(this, &SetupViewModel::manifestChanged, this, &SetupViewModel::installedVersionChanged);
}

QString SetupViewModel::phaseName() const
{
    // There is no default label, so a compiler that checks switches can report a phase added
    // without a name. The return after the switch covers a value outside the enumeration.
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

// A URL counts only while the selection is custom; for the full and light packages the result is
// empty, whatever the selection holds.
QString SetupViewModel::customUrl() const
{
    return m_selection.kind == PayloadSelection::custom ? m_selection.url : QString();
}

QString SetupViewModel::customSha256() const
{
    return m_selection.kind == PayloadSelection::custom ? m_selection.sha256 : QString();
}

// A selection is replaced as a whole, so each of the two setters carries the other field over
// through its getter. Coming from the full or light card, that getter returns an empty text, and
// the first edit starts a custom selection with the other field blank.
void SetupViewModel::setCustomUrl(const QString& url)
{
    setSelection(PayloadSelection::customWith(url, customSha256()));
}

void SetupViewModel::setCustomSha256(const QString& sha256)
{
    setSelection(PayloadSelection::customWith(customUrl(), sha256));
}

// Returns an empty text when there is nothing to warn about, and also while the profile or the
// manifest is unknown, since no comparison can be made then.
QString SetupViewModel::selectionWarning() const
{
    if (!m_profile || !m_manifest)
        return {};
    // Stays 0 for a custom package, whose size the manifest does not state.
    qint64 needed = 0;
    if (m_selection.kind == PayloadSelection::full)
        needed = m_manifest->full.sizeBytes;
    else if (m_selection.kind == PayloadSelection::light)
        needed = m_manifest->light.sizeBytes;
    // A partial file of the selection is continued: only what is missing must still fit. A size
    // within the margin of the 64-bit limit needs more than any disk holds, so the warning names
    // the largest count instead of wrapping.
    const qint64 present = m_localPayloadStatus.kind == LocalPayloadStatus::none ? 0 : m_localPayloadStatus.bytes;
    const qint64 required = requiredFreeBytes(needed, present);
    // Exactly the required amount is enough; the warning begins one byte below it.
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
    // The common tail of both sentences, including the bracket that each of them opens. It is
    // built before the switch and simply dropped when there is no local file.
    const QString sizes = ByteFormatter::size(m_localPayloadStatus.bytes) + QStringLiteral(" of ") +
                          ByteFormatter::size(m_localPayloadStatus.expected) + QStringLiteral(").");
    switch (m_localPayloadStatus.kind) {
    case LocalPayloadStatus::none: return {};
    case LocalPayloadStatus::partial: return QStringLiteral("A partial download was found (") + sizes;
    case LocalPayloadStatus::complete: return QStringLiteral("A complete installer was found (") + sizes;
    }
    return {};
}

// Finds the download in the resume record and returns the selection that would lead back to it,
// with a name for the caption. The result is empty when there is no record, its URL cannot be
// parsed, the manifest no longer offers that URL, or the package is already selected.
std::optional<std::pair<SetupViewModel::PayloadSelection, QString>> SetupViewModel::otherRecordedPackage() const
{
    if (!m_resumeState)
        return std::nullopt;
    const std::optional<QUrl> recorded = parseUrl(m_resumeState->url);
    if (!recorded)
        return std::nullopt;
    // URLs are compared in their fully encoded form on both sides, so that two spellings differing
    // only in percent-encoding of the same characters do not count as different packages.
    const QString recordedUrl = recorded->toString(QUrl::FullyEncoded);
    const auto named = [&](const PayloadManifest::Payload& entry) { return entry.url.toString(QUrl::FullyEncoded) == recordedUrl; };
    std::optional<std::pair<PayloadSelection, QString>> found;
    // A release's package only while the manifest still offers that very file: selecting its
    // card must find it.
    if (m_resumeState->payloadKey == u"full" && m_manifest && named(m_manifest->full))
        found.emplace(PayloadSelection{PayloadSelection::full}, m_manifest->full.displayName);
    else if (m_resumeState->payloadKey == u"light" && m_manifest && named(m_manifest->light))
        found.emplace(PayloadSelection{PayloadSelection::light}, m_manifest->light.displayName);
    else if (m_resumeState->payloadKey == u"custom")
        found.emplace(PayloadSelection::customWith(m_resumeState->url, m_resumeState->sha256), QStringLiteral("the custom package"));
    if (!found)
        return std::nullopt;
    // For the full and light packages the same kind means the same package, as the URL was matched
    // against the manifest above. Two custom selections can differ, so their URLs decide; a
    // different digest alone does not make another package.
    if (found->first.kind == m_selection.kind) {
        if (m_selection.kind != PayloadSelection::custom)
            return std::nullopt;
        // A typed URL that cannot be parsed matches nothing, so the recorded package is still
        // offered while the user is in the middle of typing.
        const std::optional<QUrl> typed = parseUrl(m_selection.url);
        if (typed && typed->toString(QUrl::FullyEncoded) == recordedUrl)
            return std::nullopt;
    }
    return found;
}

QString SetupViewModel::otherDownloadSentence() const
{
    if (m_phase.kind != Phase::ready)
        return {};
    const auto other = otherRecordedPackage();
    if (!other)
        return {};
    // A result from otherRecordedPackage implies a resume record, so the dereference holds. The
    // size comes from the file itself and not from the record, which only knows how much was
    // expected.
    const qint64 bytes = fileSize(m_resumeState->destinationPath);
    if (bytes < 1)
        return {};
    const qint64 expected = m_resumeState->expectedBytes;
    // An expected size below 1 means it is not known, and only the bytes found are named.
    const QString figures = expected > 0 ? ByteFormatter::size(bytes) + QStringLiteral(" of ") + ByteFormatter::size(expected)
                                         : ByteFormatter::size(bytes);
    // With 500 bytes expected, a file of 500 is called complete and one of 300 paused. Without an
    // expected size a file is called paused, since nothing shows that it is whole.
    const QString state = expected > 0 && bytes >= expected ? QStringLiteral("A complete download of ")
                                                             : QStringLiteral("A paused download of ");
    return state + other->second + QStringLiteral(" was found (") + figures + QStringLiteral(").");
}

// The caption's conditions are checked again at the moment of the press, because the phase or the
// file may have changed since the text was last read.
void SetupViewModel::selectOtherDownload()
{
    // Only what the caption names (nothing when its file is gone).
    if (otherDownloadSentence().isEmpty())
        return;
    if (auto other = otherRecordedPackage())
        setSelection(std::move(other->first));
}

QString SetupViewModel::customUrlPlaceholder() const
{
    return platform::PlatformWords::current().customUrlPlaceholder;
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
    // An unknown size gives 0 instead of a division by zero. The result is not limited to 1, so
    // bytes beyond the expected size would give more than 100%.
    const qint64 expected = m_downloader->expectedBytes();
    if (expected < 1)
        return 0;
    return static_cast<double>(m_downloader->bytesDownloaded()) / static_cast<double>(expected);
}

QString SetupViewModel::percentOf(double fraction)
{
    // The number is cut, not rounded: a fraction of 0.999 becomes 99.9 and shows as 99%, so 100%
    // does not appear before the work is done.
    return QString::number(ByteFormatter::saturatingTruncation(fraction * 100.0)) + u'%';
}

QString SetupViewModel::percentText() const
{
    return percentOf(downloadFraction());
}

QString SetupViewModel::downloadSizeText() const
{
    // A server that did not state the size beforehand states it when the transfer begins.
    if (m_downloader->expectedBytes() < 1)
        return ByteFormatter::size(m_downloader->bytesDownloaded()) + QStringLiteral(" of a size not known yet");
    return ByteFormatter::size(m_downloader->bytesDownloaded()) + QStringLiteral(" of ") +
           ByteFormatter::size(m_downloader->expectedBytes());
}

// Both lines stay empty until there is a figure to show: a speed of nothing and an unknown
// remaining time say nothing while the first bytes arrive.
QString SetupViewModel::speedText() const
{
    // Written as a negated comparison so that a speed that is not a number also ends here;
    // comparing it with <= 0 would let it through.
    if (!(m_downloader->bytesPerSecond() > 0))
        return {};
    return QStringLiteral("Speed: ") + ByteFormatter::speed(m_downloader->bytesPerSecond());
}

QString SetupViewModel::remainingText() const
{
    const std::optional<double> seconds = m_downloader->estimatedSecondsRemaining();
    // Only a missing estimate hides the line; an estimate of zero seconds is still a figure and is
    // shown.
    if (!seconds)
        return {};
    return QStringLiteral("Remaining: ") + ByteFormatter::eta(seconds);
}

// Explains a stalled transfer in one sentence. With the error "Connection lost.", two unproductive
// attempts and a next attempt at 14:05:09 it gives "Connection lost — trying again at 14:05:09
// (attempt 3)."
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
    // An invalid time means that no later attempt is scheduled, which is worded as trying now.
    const QString when = next.isValid()
                             ? QStringLiteral("trying again at ") + next.toLocalTime().toString(QStringLiteral("HH:mm:ss"))
                             : QStringLiteral("trying again now");
    // The counter holds attempts already made, so the one being announced is one higher. arg()
    // binds to the last literal only; applied to the whole sentence, it could replace a "%1" that
    // happens to stand in the error text.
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

// Clearing the start time keeps elapsedText empty while the approval is pending, so that the time
// spent at the prompt, or an earlier run's clock, is not shown. beginInstallClock sets it
// afterwards.
void SetupViewModel::awaitAdministrator()
{
    assign(m_installStartTime, std::optional<QDateTime>(), &SetupViewModel::installStartTimeChanged);
    assign(m_installMessage, QStringLiteral("Waiting for the administrator's approval…"),
           &SetupViewModel::installMessageChanged);
}

void SetupViewModel::beginInstallClock(const QDateTime& since, qint64 size)
{
    assign(m_installStartTime, std::optional<QDateTime>(since), &SetupViewModel::installStartTimeChanged);
    // A size of 0 or less means it is not known, and the message then does without a figure.
    if (size > 0)
        assign(m_installMessage,
               QStringLiteral("Installing Orvanta — writing ") + ByteFormatter::size(size) + QStringLiteral(" to disk…"),
               &SetupViewModel::installMessageChanged);
    else
        assign(m_installMessage, QStringLiteral("Installing Orvanta — this can take several minutes…"),
               &SetupViewModel::installMessageChanged);
}

// Empty unless the installation has ended, the package is to be kept and its file still has
// content. keptPackageFolder relies on these same conditions.
QString SetupViewModel::keptPackageCaption() const
{
    if (m_phase.kind != Phase::installed || !m_keepPayload || !m_installingFile)
        return {};
    const qint64 size = fileSize(*m_installingFile);
    if (size < 1)
        return {};
    // A long path wraps between its folders rather than inside a name: a zero-width space after
    // each separator allows a break there, a word joiner after each hyphen forbids one.
    QString folder = QFileInfo(*m_installingFile).absolutePath();
    // The added characters are for display only and would make a wrong path, so keptPackageFolder
    // derives the folder afresh. The two replacements do not affect each other, as neither inserts
    // the character that the other looks for.
    folder.replace(u'-', QStringLiteral("-\u2060")).replace(u'/', QStringLiteral("/\u200B"));
    return QStringLiteral("The installer file (") + ByteFormatter::size(size) + QStringLiteral(") is kept in ") + folder +
           u'.';
}

QUrl SetupViewModel::keptPackageFolder() const
{
    // A caption that is not empty proves that m_installingFile has a value, which the dereference
    // below needs.
    if (keptPackageCaption().isEmpty())
        return {};
    return QUrl::fromLocalFile(QFileInfo(*m_installingFile).absolutePath());
}

// An empty text means that there is nothing to ask. Only downloading and installing have a
// question; paused and verifying fall under the default.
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
    // Set before load() starts, so that a second request arriving while it runs is turned away.
    m_loadRequested = true;
    (void)load();
}

void SetupViewModel::requestRefreshLocalPayloadStatus()
{
    // Only a custom URL whose answer this session does not have yet waits for typing to pause:
    // every other choice is resolved without the network, at once.
    if (m_selection.kind == PayloadSelection::custom) {
        const std::optional<QUrl> url = parseUrl(m_selection.url);
        // Answers are looked up by the fully encoded URL, so whatever fills m_remoteSizes must use
        // the same form, or known URLs would wait each time.
        if (url && isCompleteHttpUrl(*url) && !m_remoteSizes.contains(url->toString(QUrl::FullyEncoded))) {
            // Starting a timer that already runs begins its interval anew, so each further
            // keystroke postpones the lookup.
            m_lookupPause->start();
            return;
        }
    }
    // Cancels a wait left over from an earlier edit, which would otherwise cause another refresh
    // after this one. Custom URLs that are incomplete or already answered come here too.
    m_lookupPause->stop();
    (void)refreshLocalPayloadStatus();
}

void SetupViewModel::requestStartDownload()
{
    (void)startDownload();
}

void SetupViewModel::requestFreshDownload()
{
    // Must come before the start: a partial file left in place would be continued instead of
    // fetched from the beginning.
    discardLocalPayload();
    (void)startDownload();
}

void SetupViewModel::requestUseLocalPayload()
{
    (void)useLocalPayload();
}

void SetupViewModel::requestContinueWithLocalPayload()
{
    // The status is read at the moment of the press. Anything but a complete file goes to
    // startDownload, also when no local file is left.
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

// Any text other than "light" selects the full package. A custom selection is not reached from
// here but through setCustomUrl and setCustomSha256.
void SetupViewModel::selectPackage(const QString& kind)
{
    setSelection(kind == u"light" ? PayloadSelection{PayloadSelection::light} : PayloadSelection{PayloadSelection::full});
}

void SetupViewModel::showModelSourceForm()
{
    setPhase({Phase::onlineModelSetup});
}

void SetupViewModel::finishModelSourceForm(const QString& savedName)
{
    // An empty name means that the form was left without saving; a source saved earlier then keeps
    // its confirmation. The name is set before the phase changes, so the installed screen finds it
    // when it appears.
    if (!savedName.isEmpty())
        assign(m_savedModelSource, savedName, &SetupViewModel::modelSourceSavedChanged);
    setPhase({Phase::installed});
}

QString SetupViewModel::modelSourceSavedText() const
{
    if (m_savedModelSource.isEmpty())
        return {};
    return QStringLiteral("Model source “") + m_savedModelSource +
           QStringLiteral("” saved. Orvanta will use it when you first open it.");
}

// Asks the package database without blocking the screen and stores the answer for
// installedVersionText.
QCoro::Task<> SetupViewModel::refreshInstalledVersion()
{
    // The model may be destroyed while the question is pending. The guard lives in the coroutine's
    // own frame and must be checked before a member is touched again.
    QPointer self(this);
    // The answer has two levels: the outer one tells whether the question succeeded, the inner one
    // whether a version is installed.
    const auto answer = co_await platform::packages::installedVersion(QStringLiteral(ORVANTA_DEBIAN_PACKAGE),
                                                                      m_environment.packageDatabase);
    if (!self)
        co_return;
    // A question that failed says nothing: the screen shows no line, as when none is installed.
    assign(m_installedVersion, answer ? *answer : std::nullopt, &SetupViewModel::installedVersionChanged);
}

void SetupViewModel::requestInstalledVersion()
{
    (void)refreshInstalledVersion();
}

QString SetupViewModel::installedVersionText() const
{
    if (!m_installedVersion)
        return {};
    const QString installed = platform::packages::upstreamVersion(*m_installedVersion);
    if (!m_manifest)
        return QStringLiteral("Orvanta %1 is installed.").arg(installed);
    const QString release = m_manifest->version;
    // The release is the first argument, so a positive result means that the release is newer.
    // With release 2.0 and 2.1 installed the result is negative, and the last text warns of going
    // back to an older version.
    const int order = platform::packages::compareVersions(release, installed);
    // The two-argument form of arg() fills both places in one pass, so a percent sign inside a
    // version is not taken for a placeholder.
    if (order > 0)
        return QStringLiteral("Orvanta %1 is installed. This release, %2, is newer.").arg(installed, release);
    if (order == 0)
        return QStringLiteral("Orvanta %1 is installed, the same version as this release. Installing it again "
                              "reinstalls it.")
            .arg(installed);
    return QStringLiteral("Orvanta %1 is installed, which is newer than this release (%2). Installing replaces it "
                          "with the older version.")
        .arg(installed, release);
}

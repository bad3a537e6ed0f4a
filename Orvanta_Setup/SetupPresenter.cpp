/*
 * Turns the setup flow's raw figures into finished sentences, card values and enum kinds that the
 * screens can show as they are. Apart from the elapsed clock nothing is cached: a getter works its
 * value out from the flow state when it is read, and the texts about a kept or paused package file
 * also ask the disk for its size. The constructor wires the flow's signals to the presenter's own,
 * so a property is announced again after a field behind it changes. The clock works the other way
 * round: updateElapsed() stores its text and re-arms a single-shot timer for the next change.
 */
#include "SetupPresenter.h"

#include "ByteFormatter.h"
#include "FileSystem.h"
#include "ObservedField.h"
#include "InstallLogModel.h"
#include "PackageDatabase.h"
#include "PlatformWords.h"
#include "SetupViewModel.h"

#include <QFileInfo>
#include <QTimer>

namespace {

using Phase = SetupFlowState::Phase;
using PayloadSelection = SetupFlowState::PayloadSelection;
using LocalPayloadStatus = SetupFlowState::LocalPayloadStatus;

// The pointer to member picks which of the manifest's packages to describe, so fullCard() and
// lightCard() share this code. The map has the same three keys with or without a manifest, so a
// lookup by key finds a string either way.
QVariantMap cardTexts(const std::optional<PayloadManifest>& manifest, const PayloadManifest::Payload PayloadManifest::*entry)
{
    // Until a manifest has arrived the card shows a dash as its name and leaves the other two
    // texts empty.
    if (!manifest)
        return {{QStringLiteral("displayName"), QStringLiteral("—")},
                {QStringLiteral("summary"), QString()},
                {QStringLiteral("sizeText"), QString()}};
    const PayloadManifest::Payload& payload = (*manifest).*entry;
    return {{QStringLiteral("displayName"), payload.displayName},
            {QStringLiteral("summary"), payload.summary},
            {QStringLiteral("sizeText"), ByteFormatter::size(payload.sizeBytes)}};
}

qint64 fileSize(const QString& path)
{
    return platform::fs::itemSize(path);
}

} // namespace

// Keeps a reference to the state, not a copy, so the state has to outlive the presenter. The timer
// is a child of the presenter and is deleted with it.
SetupPresenter::SetupPresenter(const SetupFlowState& state, QObject* parent)
    : QObject(parent), m_state(state), m_elapsedTimer(new QTimer(this))
{
    const SetupFlowState* source = &state;
    // Each property notifies with the fields it is made of.
    connect(source, &SetupFlowState::phaseChanged, this, &SetupPresenter::phaseChanged);
    connect(source, &SetupFlowState::manifestChanged, this, &SetupPresenter::manifestChanged);
    connect(source, &SetupFlowState::errorMessageChanged, this, &SetupPresenter::noticeChanged);
    connect(source, &SetupFlowState::profileChanged, this, &SetupPresenter::profileChanged);
    connect(source, &SetupFlowState::selectionChanged, this, &SetupPresenter::selectionChanged);
    connect(source, &SetupFlowState::recommendationChanged, this, &SetupPresenter::recommendationChanged);
    connect(source, &SetupFlowState::localPayloadStatusChanged, this, &SetupPresenter::localPayloadStatusChanged);
    connect(source, &SetupFlowState::verifyProgressChanged, this, &SetupPresenter::verifyProgressChanged);
    connect(source, &SetupFlowState::installProgressChanged, this, &SetupPresenter::installProgressChanged);
    connect(source, &SetupFlowState::installStartTimeChanged, this, &SetupPresenter::installStartTimeChanged);
    connect(source, &SetupFlowState::modelSourceSavedChanged, this, &SetupPresenter::modelSourceSavedChanged);
    // The installed-version sentence compares the installed version with the manifest's, so the
    // arrival of either one changes it.
    for (auto changed : {&SetupFlowState::installedVersionChanged, &SetupFlowState::manifestChanged})
        connect(source, changed, this, &SetupPresenter::installedVersionChanged);
    // The found file counts here too: bytes already on disk lower the space that
    // selectionWarning() asks for.
    for (auto changed : {&SetupFlowState::profileChanged, &SetupFlowState::manifestChanged, &SetupFlowState::selectionChanged,
                         &SetupFlowState::localPayloadStatusChanged})
        connect(source, changed, this, &SetupPresenter::selectionWarningChanged);
    for (auto changed : {&SetupFlowState::phaseChanged, &SetupFlowState::manifestChanged, &SetupFlowState::selectionChanged,
                         &SetupFlowState::resumeStateChanged, &SetupFlowState::localPayloadStatusChanged})
        connect(source, changed, this, &SetupPresenter::otherDownloadChanged);
    for (auto changed : {&SetupFlowState::phaseChanged, &SetupFlowState::keepPayloadChanged, &SetupFlowState::installingFileChanged})
        connect(source, changed, this, &SetupPresenter::keptPackageChanged);
    // The transfer figures send their own signals, separate from the flow state's. One presenter
    // signal covers them all, so a change in any of these figures renews the percentage, size,
    // speed, remaining time and retry line together.
    const TransferFigures* transfer = &state.transfer();
    for (auto changed : {&TransferFigures::bytesDownloadedChanged, &TransferFigures::expectedBytesChanged,
                         &TransferFigures::bytesPerSecondChanged, &TransferFigures::estimatedSecondsRemainingChanged,
                         &TransferFigures::lastErrorChanged, &TransferFigures::unproductiveAttemptsChanged,
                         &TransferFigures::nextAttemptAtChanged})
        connect(transfer, changed, this, &SetupPresenter::downloadFiguresChanged);

    // The clock runs only while the installing screen shows it, and ticks as each second passes.
    m_elapsedTimer->setSingleShot(true);
    // A coarse timer may be off by a few percent of its interval, which would show as uneven
    // seconds. A tick that still comes early does no harm to the count: the same second is shown
    // again and the timer is armed for the rest of it.
    m_elapsedTimer->setTimerType(Qt::PreciseTimer);
    connect(m_elapsedTimer, &QTimer::timeout, this, &SetupPresenter::updateElapsed);
    for (auto changed : {&SetupFlowState::phaseChanged, &SetupFlowState::installStartTimeChanged})
        connect(source, changed, this, &SetupPresenter::updateElapsed);
    // Covers a presenter created while an installation is already running, when no change signal
    // is due to start the clock.
    updateElapsed();
}

SetupPresenter::~SetupPresenter() = default;

// Runs from the constructor, from the timer and on each change of the phase or the start time.
// Starting a timer that is already running restarts it, so these callers cannot leave two ticks
// pending.
void SetupPresenter::updateElapsed()
{
    const std::optional<QDateTime>& since = m_state.installStartTime();
    // Both conditions are needed: the start time may still be set after the installing phase has
    // ended, and the phase may begin before the time is known.
    if (m_state.phase().kind != Phase::installing || !since) {
        m_elapsedTimer->stop();
        assignObserved(this, m_elapsedText, QString(), &SetupPresenter::elapsedTextChanged);
        return;
    }
    // Taken once, so that the text and the delay below are worked out from the same instant.
    const QDateTime now = QDateTime::currentDateTime();
    assignObserved(this, m_elapsedText, QStringLiteral("Elapsed: ") + elapsedString(*since, now),
                   &SetupPresenter::elapsedTextChanged);
    // Until the shown second has passed (a clock that began in the future counts up to zero first).
    const qint64 into = since->msecsTo(now) % 1000;
    // With 12,345 ms elapsed the text stands at 12 seconds, the remainder is 345 and the next tick
    // comes after 655 ms. With a start 2,300 ms in the future the remainder is -300, so the tick
    // comes after 300 ms. An exact second gives a full 1000 ms, so the delay is never zero.
    m_elapsedTimer->start(int(into >= 0 ? 1000 - into : -into));
}

SetupFlowState::PhaseKind SetupPresenter::phase() const
{
    // The cast carries the bare number over, so the two enums must give the same value to the same
    // kind. The three getters below depend on this for their own enums; a kind added to one side
    // only would reach the screens as a wrong or unnamed value.
    return static_cast<SetupFlowState::PhaseKind>(m_state.phase().kind);
}

SetupFlowState::PackageKind SetupPresenter::selectedPackage() const
{
    return static_cast<SetupFlowState::PackageKind>(m_state.selection().kind);
}

SetupFlowState::PackageKind SetupPresenter::recommendedPackage() const
{
    return static_cast<SetupFlowState::PackageKind>(m_state.recommendation().kind);
}

SetupFlowState::FoundPackageKind SetupPresenter::foundPackage() const
{
    return static_cast<SetupFlowState::FoundPackageKind>(m_state.localPayloadStatus().kind);
}

InstallLogModel* SetupPresenter::installLog() const
{
    return m_state.installLog();
}

QString SetupPresenter::versionText() const
{
    return m_state.manifest() ? QStringLiteral("v") + m_state.manifest()->version : QString();
}

QString SetupPresenter::profileHeading() const
{
    // The recommended heading needs a profile of this computer; without one the user is simply
    // asked to choose.
    return m_state.profile() ? platform::PlatformWords::current().recommendedHeading : QStringLiteral("Choose an installer");
}

QString SetupPresenter::memoryText() const
{
    return m_state.profile() ? ByteFormatter::size(m_state.profile()->totalRAMBytes) : QString();
}

QString SetupPresenter::freeDiskText() const
{
    return m_state.profile() ? ByteFormatter::size(m_state.profile()->freeDiskBytes) : QString();
}

QVariantMap SetupPresenter::fullCard() const
{
    return cardTexts(m_state.manifest(), &PayloadManifest::full);
}

QVariantMap SetupPresenter::lightCard() const
{
    return cardTexts(m_state.manifest(), &PayloadManifest::light);
}

// Compares the free space in the profile with what the selected package still needs. It stays
// silent until both the profile and the manifest are known, since a missing figure would otherwise
// give a false warning.
QString SetupPresenter::selectionWarning() const
{
    if (!m_state.profile() || !m_state.manifest())
        return {};
    // A selection that is neither full nor light keeps this at 0, as the manifest gives no size
    // for it.
    qint64 needed = 0;
    if (m_state.selection().kind == PayloadSelection::full)
        needed = m_state.manifest()->full.sizeBytes;
    else if (m_state.selection().kind == PayloadSelection::light)
        needed = m_state.manifest()->light.sizeBytes;
    // A partial file of the selection is continued: only what is missing must still fit. A size
    // within the margin of the 64-bit limit needs more than any disk holds, so the warning names
    // the largest count instead of wrapping.
    const qint64 present = m_state.localPayloadStatus().kind == LocalPayloadStatus::none ? 0 : m_state.localPayloadStatus().bytes;
    // The sum is left to the view model, so the figure in the warning is the one its rule gives
    // and is not worked out a second time here.
    const qint64 required = SetupViewModel::requiredFreeBytes(needed, present);
    // Free space exactly equal to the requirement is enough.
    if (m_state.profile()->freeDiskBytes >= required)
        return {};
    return QStringLiteral("Not enough free disk space. You need at least ") + ByteFormatter::size(required) +
           QStringLiteral(" available.");
}

QString SetupPresenter::localPayloadSentence() const
{
    // Ends with the bracket that each sentence below opens, so the two parts must be changed
    // together.
    const QString sizes = ByteFormatter::size(m_state.localPayloadStatus().bytes) + QStringLiteral(" of ") +
                          ByteFormatter::size(m_state.localPayloadStatus().expected) + QStringLiteral(").");
    switch (m_state.localPayloadStatus().kind) {
    case LocalPayloadStatus::none: return {};
    case LocalPayloadStatus::partial: return QStringLiteral("A partial download was found (") + sizes;
    case LocalPayloadStatus::complete: return QStringLiteral("A complete installer was found (") + sizes;
    }
    return {};
}

// Speaks only on the ready screen, and only when the flow reports a recorded package other than
// the selected one. The progress comes from the size of the file on disk, measured at each call,
// while the expected size comes from the download record.
QString SetupPresenter::otherDownloadSentence() const
{
    if (m_state.phase().kind != Phase::ready)
        return {};
    const auto other = m_state.otherRecordedPackage();
    if (!other)
        return {};
    // Reads the resume record without checking it, relying on otherRecordedPackage() returning a
    // value only when there is a record.
    const qint64 bytes = fileSize(m_state.resumeState()->destinationPath);
    // A record whose file holds no bytes offers nothing to continue, so it is not mentioned.
    if (bytes < 1)
        return {};
    const qint64 expected = m_state.resumeState()->expectedBytes;
    // With no expected size the sentence gives only what is on disk, as in "(157.3 MB)", and the
    // download is called paused because its completeness cannot be judged.
    const QString figures = expected > 0 ? ByteFormatter::size(bytes) + QStringLiteral(" of ") + ByteFormatter::size(expected)
                                         : ByteFormatter::size(bytes);
    const QString state = expected > 0 && bytes >= expected ? QStringLiteral("A complete download of ")
                                                             : QStringLiteral("A paused download of ");
    return state + other->second + QStringLiteral(" was found (") + figures + QStringLiteral(").");
}

QString SetupPresenter::customUrlPlaceholder() const
{
    return platform::PlatformWords::current().customUrlPlaceholder;
}

QString SetupPresenter::packageFormatNote() const
{
    return platform::PlatformWords::current().packageFormatNote;
}

QString SetupPresenter::installedCallout() const
{
    return platform::PlatformWords::current().launchHint +
           QStringLiteral(" Model downloads run inside the app with the same resume and integrity protection.");
}

QString SetupPresenter::percentOf(double fraction)
{
    // Truncates instead of rounding, so 0.999 gives 99% and 100% appears only when the product
    // reaches 100. Nothing is clamped at the top: 1.5 gives 150%.
    return QString::number(ByteFormatter::saturatingTruncation(fraction * 100.0)) + u'%';
}

QString SetupPresenter::percentText() const
{
    return percentOf(downloadFraction());
}

QString SetupPresenter::downloadSizeText() const
{
    // A server that did not state the size beforehand states it when the transfer begins.
    if (m_state.transfer().expectedBytes() < 1)
        return ByteFormatter::size(m_state.transfer().bytesDownloaded()) + QStringLiteral(" of a size not known yet");
    return ByteFormatter::size(m_state.transfer().bytesDownloaded()) + QStringLiteral(" of ") +
           ByteFormatter::size(m_state.transfer().expectedBytes());
}

// Both lines stay empty until there is a figure to show: a speed of nothing and an unknown
// remaining time say nothing while the first bytes arrive.
QString SetupPresenter::speedText() const
{
    // Written as a negated comparison so that a speed that is not a number also counts as no
    // speed; "<= 0" would let it through.
    if (!(m_state.transfer().bytesPerSecond() > 0))
        return {};
    return QStringLiteral("Speed: ") + ByteFormatter::speed(m_state.transfer().bytesPerSecond());
}

QString SetupPresenter::remainingText() const
{
    const std::optional<double> seconds = m_state.transfer().estimatedSecondsRemaining();
    if (!seconds)
        return {};
    return QStringLiteral("Remaining: ") + ByteFormatter::eta(seconds);
}

// With two unproductive attempts and the error "Timed out." the line reads "Timed out — trying
// again at 14:05:09 (attempt 3).", the time being local. The count is raised by one because it
// names the attempt to come, not the ones that failed.
QString SetupPresenter::retryText() const
{
    if (m_state.transfer().unproductiveAttempts() < 1)
        return {};
    QString error = m_state.transfer().lastError().trimmed();
    // An empty or blank error is replaced by a general phrase, so the line does not begin with a
    // dash. Otherwise one closing full stop is dropped, because the sentence goes on.
    if (error.isEmpty())
        error = QStringLiteral("The transfer is not making progress");
    else if (error.endsWith(u'.'))
        error.chop(1);
    // An invalid time means that no wait is scheduled, so the attempt is described as happening
    // now.
    const QDateTime next = m_state.transfer().nextAttemptAt();
    const QString when = next.isValid()
                             ? QStringLiteral("trying again at ") + next.toLocalTime().toString(QStringLiteral("HH:mm:ss"))
                             : QStringLiteral("trying again now");
    // The number is filled into the last literal alone, before the parts are joined, so a "%1"
    // inside the error text is left as it is.
    return error + QStringLiteral(" — ") + when + QStringLiteral(" (attempt %1).").arg(m_state.transfer().unproductiveAttempts() + 1);
}

QString SetupPresenter::verifyPercentText() const
{
    return percentOf(m_state.verifyProgress());
}

QString SetupPresenter::installPercentText() const
{
    return percentOf(m_state.installProgress());
}

QString SetupPresenter::elapsedString(const QDateTime& since, const QDateTime& now)
{
    // Milliseconds divided toward zero, as the seconds are truncated.
    return ByteFormatter::clock(since.msecsTo(now) / 1000);
}

// Needs three things at once: the installed phase, the choice to keep the package and a known
// file. The file must also still hold bytes, so one that was removed is not announced as kept.
QString SetupPresenter::keptPackageCaption() const
{
    if (m_state.phase().kind != Phase::installed || !m_state.keepPayload() || !m_state.installingFile())
        return {};
    const qint64 size = fileSize(*m_state.installingFile());
    if (size < 1)
        return {};
    // A long path wraps between its folders rather than inside a name: a zero-width space after
    // each separator allows a break there, a word joiner after each hyphen forbids one.
    QString folder = QFileInfo(*m_state.installingFile()).absolutePath();
    // The inserted characters are invisible but real, so this string is for display only and does
    // not name the folder on disk.
    folder.replace(u'-', QStringLiteral("-\u2060")).replace(u'/', QStringLiteral("/\u200B"));
    return QStringLiteral("The installer file (") + ByteFormatter::size(size) + QStringLiteral(") is kept in ") + folder +
           u'.';
}

QUrl SetupPresenter::keptPackageFolder() const
{
    // Uses the caption as its condition, so text and folder are present or absent together. A
    // caption that is not empty also proves that the file below is set. The path is taken afresh,
    // without the caption's invisible characters.
    if (keptPackageCaption().isEmpty())
        return {};
    return QUrl::fromLocalFile(QFileInfo(*m_state.installingFile()).absolutePath());
}

QString SetupPresenter::closeQuestion() const
{
    // Only these two phases have work that closing would affect, and they differ: a download stops
    // and can be resumed, while an installation carries on unseen.
    switch (m_state.phase().kind) {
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

QString SetupPresenter::modelSourceSavedText() const
{
    if (m_state.savedModelSource().isEmpty())
        return {};
    return QStringLiteral("Model source “") + m_state.savedModelSource() +
           QStringLiteral("” saved. Orvanta will use it when you first open it.");
}

QString SetupPresenter::installedVersionText() const
{
    if (!m_state.installedVersion())
        return {};
    // Reduces the package system's version string to its upstream part before it is compared or
    // shown; the manifest's version is used as it stands.
    const QString installed = platform::packages::upstreamVersion(*m_state.installedVersion());
    if (!m_state.manifest())
        return QStringLiteral("Orvanta %1 is installed.").arg(installed);
    const QString release = m_state.manifest()->version;
    // The release comes first, so a positive result means that the release is newer. Swapping the
    // arguments would exchange the upgrade and downgrade sentences.
    const int order = platform::packages::compareVersions(release, installed);
    if (order > 0)
        return QStringLiteral("Orvanta %1 is installed. This release, %2, is newer.").arg(installed, release);
    if (order == 0)
        return QStringLiteral("Orvanta %1 is installed, the same version as this release. Installing it again "
                              "reinstalls it.")
            .arg(installed);
    // Both values go into one arg() call, which fills the places in a single pass, so a percent
    // sign in the first version cannot be taken for a place marker.
    return QStringLiteral("Orvanta %1 is installed, which is newer than this release (%2). Installing replaces it "
                          "with the older version.")
        .arg(installed, release);
}

// An expected size below 1 means it is unknown and gives 0, which also avoids dividing by zero.
// With 100 of 400 bytes the result is 0.25, shown as 25%.
double SetupPresenter::downloadFraction(const TransferFigures& transfer)
{
    const qint64 expected = transfer.expectedBytes();
    if (expected < 1)
        return 0;
    return static_cast<double>(transfer.bytesDownloaded()) / static_cast<double>(expected);
}

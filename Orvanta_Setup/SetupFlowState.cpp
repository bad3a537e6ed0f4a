/*
 * Holds the setup flow's values and announces their changes, so screens follow the signals instead
 * of asking the model. Most setters hand over to assignObserved with the field and its signal; the
 * few that emit by themselves do so without comparing. One query, otherRecordedPackage(), combines
 * the download record, the manifest and the selection. It has no signal of its own, so whoever
 * shows its answer must ask again when any of those three changes.
 */
#include "SetupFlowState.h"

#include "InstallLogModel.h"
#include "InstallManager.h"
#include "ObservedField.h"
#include "UrlText.h"

// These texts must stay the same as the ones otherRecordedPackage() compares with, or a record
// written under a selection is no longer found. The switch names every case; the empty text after
// it is reached only by a value outside the enum.
QString SetupFlowState::PayloadSelection::key() const
{
    switch (kind) {
    case full: return QStringLiteral("full");
    case light: return QStringLiteral("light");
    case custom: return QStringLiteral("custom");
    }
    return {};
}

// The log model is a child of this object, which therefore deletes it. The message starts with the
// installing text, so a screen has something to show before the first setInstallMessage().
SetupFlowState::SetupFlowState(QObject* parent)
    : QObject(parent), m_installMessage(InstallManager::installingMessage()), m_installLog(new InstallLogModel(this))
{
}

SetupFlowState::~SetupFlowState() = default;

void SetupFlowState::setPhase(Phase phase)
{
    // The failure text takes part in the comparison: going from failed with one message to failed
    // with another still signals.
    assignObserved(this, m_phase, std::move(phase), &SetupFlowState::phaseChanged);
}

void SetupFlowState::setManifest(std::optional<PayloadManifest> manifest)
{
    // Stored before the signal, so a slot that reads the manifest back sees the new one.
    m_manifest = std::move(manifest);
    emit manifestChanged();
}

void SetupFlowState::setSelection(PayloadSelection selection)
{
    assignObserved(this, m_selection, std::move(selection), &SetupFlowState::selectionChanged);
}

void SetupFlowState::setKeepPayload(bool keep)
{
    assignObserved(this, m_keepPayload, keep, &SetupFlowState::keepPayloadChanged);
}

void SetupFlowState::setErrorMessage(std::optional<QString> message)
{
    assignObserved(this, m_errorMessage, std::move(message), &SetupFlowState::errorMessageChanged);
}

void SetupFlowState::setProfile(std::optional<SystemProfile> profile)
{
    assignObserved(this, m_profile, std::move(profile), &SetupFlowState::profileChanged);
}

void SetupFlowState::setRecommendation(PayloadSelection recommended, QString reason)
{
    // Two fields with two signals: a slot run directly by the first one still reads the previous
    // reason. When only the reason differs, only the second signal goes out.
    assignObserved(this, m_recommendation, std::move(recommended), &SetupFlowState::recommendationChanged);
    assignObserved(this, m_recommendationReason, std::move(reason), &SetupFlowState::recommendationReasonChanged);
}

void SetupFlowState::setVerifyProgress(double fraction)
{
    assignObserved(this, m_verifyProgress, fraction, &SetupFlowState::verifyProgressChanged);
}

void SetupFlowState::setInstallProgress(double fraction)
{
    assignObserved(this, m_installProgress, fraction, &SetupFlowState::installProgressChanged);
}

void SetupFlowState::setInstallMessage(QString message)
{
    assignObserved(this, m_installMessage, std::move(message), &SetupFlowState::installMessageChanged);
}

void SetupFlowState::setInstallStartTime(std::optional<QDateTime> since)
{
    assignObserved(this, m_installStartTime, std::move(since), &SetupFlowState::installStartTimeChanged);
}

void SetupFlowState::setInstallHasReceivedFraction(bool received)
{
    assignObserved(this, m_installHasReceivedFraction, received, &SetupFlowState::installHasReceivedFractionChanged);
}

void SetupFlowState::appendInstallLogLines(const QStringList& lines)
{
    // An empty batch changes nothing, so it wakes no screen.
    if (lines.isEmpty())
        return;
    m_installLog->append(lines);
    emit installLogLinesChanged();
}

void SetupFlowState::clearInstallLog()
{
    m_installLog->clear();
    emit installLogLinesChanged();
}

void SetupFlowState::setInstallingFile(std::optional<QString> file)
{
    assignObserved(this, m_installingFile, std::move(file), &SetupFlowState::installingFileChanged);
}

void SetupFlowState::setResumeState(std::optional<ResumeState> state)
{
    m_resumeState = std::move(state);
    emit resumeStateChanged();
}

void SetupFlowState::setActiveDestination(std::optional<QString> destination)
{
    assignObserved(this, m_activeDestination, std::move(destination), &SetupFlowState::activeDestinationChanged);
}

void SetupFlowState::setActivePayloadInfo(std::optional<PayloadManifest::Payload> info)
{
    m_activePayloadInfo = std::move(info);
    emit activePayloadInfoChanged();
}

void SetupFlowState::setLocalPayloadStatus(LocalPayloadStatus status)
{
    // The byte counts are compared along with the kind: partial with 10 of 100 bytes, then partial
    // with 20 of 100, signals again.
    assignObserved(this, m_localPayloadStatus, status, &SetupFlowState::localPayloadStatusChanged);
}

void SetupFlowState::setSavedModelSource(QString name)
{
    assignObserved(this, m_savedModelSource, std::move(name), &SetupFlowState::modelSourceSavedChanged);
}

void SetupFlowState::setInstalledVersion(std::optional<QString> version)
{
    assignObserved(this, m_installedVersion, std::move(version), &SetupFlowState::installedVersionChanged);
}

std::optional<std::pair<SetupFlowState::PayloadSelection, QString>> SetupFlowState::otherRecordedPackage() const
{
    if (!m_resumeState)
        return std::nullopt;
    const std::optional<QUrl> recorded = parseUrl(m_resumeState->url);
    if (!recorded)
        return std::nullopt;
    // Both sides of every comparison use the fully encoded form, so a space in one address and %20
    // in the other count as equal.
    const QString recordedUrl = recorded->toString(QUrl::FullyEncoded);
    const auto named = [&](const PayloadManifest::Payload& entry) { return entry.url.toString(QUrl::FullyEncoded) == recordedUrl; };
    // The key and the address must both fit: a record with the key "full" and the light package's
    // address finds nothing. The manifest is tested before `named` reads an entry from it. A
    // custom record needs no manifest.
    std::optional<std::pair<PayloadSelection, QString>> found;
    // A release's package only while the manifest still offers that very file: selecting its
    // card must find it.
    if (m_resumeState->payloadKey == u"full" && m_manifest && named(m_manifest->full))
        found.emplace(PayloadSelection{PayloadSelection::full}, m_manifest->full.displayName);
    else if (m_resumeState->payloadKey == u"light" && m_manifest && named(m_manifest->light))
        found.emplace(PayloadSelection{PayloadSelection::light}, m_manifest->light.displayName);
    else if (m_resumeState->payloadKey == u"custom")
        found.emplace(PayloadSelection::customWith(m_resumeState->url, m_resumeState->sha256), QStringLiteral("the custom package"));
    // Ends here for an unknown key, or for a release's package when the manifest is absent or
    // names another address.
    if (!found)
        return std::nullopt;
    // For full and light the same kind already means the same package, since the address matched
    // the manifest above. Two custom packages can differ, so their addresses decide: with a record
    // for address A and B typed, A is returned; with A typed, nothing is. The digest plays no
    // part.
    if (found->first.kind == m_selection.kind) {
        if (m_selection.kind != PayloadSelection::custom)
            return std::nullopt;
        // Typed text that is no valid address counts as different, so the recorded package is
        // still returned.
        const std::optional<QUrl> typed = parseUrl(m_selection.url);
        if (typed && typed->toString(QUrl::FullyEncoded) == recordedUrl)
            return std::nullopt;
    }
    return found;
}

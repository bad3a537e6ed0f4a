#pragma once
// The setup flow's observable state: every field the flow writes and the screens read, with its
// change signal. The setup model owns one and is its only writer while the program runs (the
// stage that puts the window into chosen states for tests and pictures hands the model one it
// writes as well). Reading it never starts anything. Main thread.
//
// Observation: a setter stores the value and emits only when it differs from the current one.
// `manifest`, the download record and the active package entry have no equality and notify on
// every assignment; edits of the install log always notify.

#include "PayloadManifest.h"
#include "ResumeState.h"
#include "TransferFigures.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

class InstallLogModel;

class SetupFlowState : public QObject
{
    Q_OBJECT

public:
    struct Phase
    {
        enum Case { loading, ready, downloading, paused, verifying, verified, installing, installed, onlineModelSetup, failed };
        Phase(Case value = loading, QString failureMessage = {}) : kind(value), message(std::move(failureMessage)) {}

        Case kind;
        QString message; // only for failed

        static Phase failedWith(QString text) { return {failed, std::move(text)}; }
        bool operator==(const Phase&) const = default;
    };

    struct PayloadSelection
    {
        enum Case { full, light, custom };
        PayloadSelection(Case value = full, QString customUrl = {}, QString customSha256 = {})
            : kind(value), url(std::move(customUrl)), sha256(std::move(customSha256))
        {
        }

        Case kind;
        QString url;    // only for custom, as typed
        QString sha256; // only for custom, as typed

        static PayloadSelection customWith(QString url, QString sha256) { return {custom, std::move(url), std::move(sha256)}; }
        // The key written into the download record: "full", "light" or "custom".
        QString key() const;
        bool operator==(const PayloadSelection&) const = default;
    };

    struct LocalPayloadStatus
    {
        enum Case { none, partial, complete };
        Case kind = none;
        qint64 bytes = 0;
        qint64 expected = 0;

        bool operator==(const LocalPayloadStatus&) const = default;
    };

    struct SystemProfile
    {
        qint64 totalRAMBytes = 0;
        qint64 freeDiskBytes = 0;

        bool operator==(const SystemProfile&) const = default;
    };

    // The same kinds as the screens compare them: a misspelt name is an error the QML linter
    // reports, where a misspelt string would silently never match.
    enum PhaseKind {
        Loading = Phase::loading,
        Ready = Phase::ready,
        Downloading = Phase::downloading,
        Paused = Phase::paused,
        Verifying = Phase::verifying,
        Verified = Phase::verified,
        Installing = Phase::installing,
        Installed = Phase::installed,
        OnlineModelSetup = Phase::onlineModelSetup,
        Failed = Phase::failed,
    };
    Q_ENUM(PhaseKind)
    enum PackageKind { Full = PayloadSelection::full, Light = PayloadSelection::light, Custom = PayloadSelection::custom };
    Q_ENUM(PackageKind)
    enum FoundPackageKind {
        NothingFound = LocalPayloadStatus::none,
        PartialFound = LocalPayloadStatus::partial,
        CompleteFound = LocalPayloadStatus::complete,
    };
    Q_ENUM(FoundPackageKind)

    explicit SetupFlowState(QObject* parent = nullptr);
    ~SetupFlowState() override;

    const Phase& phase() const { return m_phase; }
    void setPhase(Phase phase);
    const std::optional<PayloadManifest>& manifest() const { return m_manifest; }
    void setManifest(std::optional<PayloadManifest> manifest);
    const PayloadSelection& selection() const { return m_selection; }
    void setSelection(PayloadSelection selection);
    bool keepPayload() const { return m_keepPayload; }
    void setKeepPayload(bool keep);
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<QString> message);
    const std::optional<SystemProfile>& profile() const { return m_profile; }
    void setProfile(std::optional<SystemProfile> profile);
    const PayloadSelection& recommendation() const { return m_recommendation; }
    const QString& recommendationReason() const { return m_recommendationReason; }
    void setRecommendation(PayloadSelection recommended, QString reason);

    // The transfer's figures, written by the model's downloader.
    TransferFigures& transfer() { return m_transfer; }
    const TransferFigures& transfer() const { return m_transfer; }
    double verifyProgress() const { return m_verifyProgress; }
    void setVerifyProgress(double fraction);

    double installProgress() const { return m_installProgress; }
    void setInstallProgress(double fraction);
    const QString& installMessage() const { return m_installMessage; }
    void setInstallMessage(QString message);
    // When the installation began; nothing while the administrator has not approved it yet.
    const std::optional<QDateTime>& installStartTime() const { return m_installStartTime; }
    void setInstallStartTime(std::optional<QDateTime> since);
    bool installHasReceivedFraction() const { return m_installHasReceivedFraction; }
    void setInstallHasReceivedFraction(bool received);
    InstallLogModel* installLog() const { return m_installLog; }
    void appendInstallLogLines(const QStringList& lines);
    void clearInstallLog();
    // The package of the installation under way or just done: the installed screen names a kept one.
    const std::optional<QString>& installingFile() const { return m_installingFile; }
    void setInstallingFile(std::optional<QString> file);

    const std::optional<ResumeState>& resumeState() const { return m_resumeState; }
    void setResumeState(std::optional<ResumeState> state);
    const std::optional<QString>& activeDestination() const { return m_activeDestination; }
    void setActiveDestination(std::optional<QString> destination);
    const std::optional<PayloadManifest::Payload>& activePayloadInfo() const { return m_activePayloadInfo; }
    void setActivePayloadInfo(std::optional<PayloadManifest::Payload> info);
    const LocalPayloadStatus& localPayloadStatus() const { return m_localPayloadStatus; }
    void setLocalPayloadStatus(LocalPayloadStatus status);

    // The last model source saved in this run; empty before one was.
    const QString& savedModelSource() const { return m_savedModelSource; }
    void setSavedModelSource(QString name);
    // Which version the package database lists as installed; nothing when none is or unknown.
    const std::optional<QString>& installedVersion() const { return m_installedVersion; }
    void setInstalledVersion(std::optional<QString> version);

    // The package the download record describes when it is not the selected one: the selection
    // that finds it again and its display name. A release's package only while the manifest
    // still offers that very file.
    std::optional<std::pair<PayloadSelection, QString>> otherRecordedPackage() const;

signals:
    void phaseChanged();
    void manifestChanged();
    void selectionChanged();
    void keepPayloadChanged();
    void errorMessageChanged();
    void profileChanged();
    void recommendationChanged();
    void recommendationReasonChanged();
    void verifyProgressChanged();
    void installProgressChanged();
    void installMessageChanged();
    void installStartTimeChanged();
    void installHasReceivedFractionChanged();
    void installLogLinesChanged();
    void installingFileChanged();
    void resumeStateChanged();
    void activeDestinationChanged();
    void activePayloadInfoChanged();
    void localPayloadStatusChanged();
    void modelSourceSavedChanged();
    void installedVersionChanged();

private:
    Phase m_phase;
    std::optional<PayloadManifest> m_manifest;
    PayloadSelection m_selection;
    bool m_keepPayload = true;
    std::optional<QString> m_errorMessage;
    std::optional<SystemProfile> m_profile;
    PayloadSelection m_recommendation;
    QString m_recommendationReason;
    TransferFigures m_transfer;
    double m_verifyProgress = 0;
    double m_installProgress = 0;
    QString m_installMessage;
    std::optional<QDateTime> m_installStartTime;
    bool m_installHasReceivedFraction = false;
    InstallLogModel* m_installLog;
    std::optional<QString> m_installingFile;
    std::optional<ResumeState> m_resumeState;
    std::optional<QString> m_activeDestination;
    std::optional<PayloadManifest::Payload> m_activePayloadInfo;
    LocalPayloadStatus m_localPayloadStatus;
    QString m_savedModelSource;
    std::optional<QString> m_installedVersion;
};

#pragma once
// The one model of the setup flow: it holds the flow's state (a SetupFlowState, whose signals it
// passes on as its own) and carries out every step (start-up, download, verification,
// installation). Lives on the main thread; every member is used there. The screens call its
// actions and read what the presenter (SetupPresenter) makes of its state; the phase alone
// decides which screen is shown.

#include "InstallManager.h"
#include "PayloadManifest.h"
#include "PlatformWords.h"
#include "ResumeState.h"
#include "ResumableDownloader.h"
#include "SetupFlowState.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QTimer;
class StreamingHasher;

class SetupViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString phaseMessage READ phaseMessage NOTIFY phaseChanged)
    Q_PROPERTY(bool keepPayload READ keepPayload WRITE setKeepPayload NOTIFY keepPayloadChanged)
    Q_PROPERTY(QString recommendationReason READ recommendationReason NOTIFY recommendationReasonChanged)
    Q_PROPERTY(ResumableDownloader* downloader READ downloader CONSTANT)
    Q_PROPERTY(double verifyProgress READ verifyProgress NOTIFY verifyProgressChanged)
    Q_PROPERTY(double installProgress READ installProgress NOTIFY installProgressChanged)
    Q_PROPERTY(QString installMessage READ installMessage NOTIFY installMessageChanged)
    Q_PROPERTY(bool installHasReceivedFraction READ installHasReceivedFraction NOTIFY installHasReceivedFractionChanged)
    Q_PROPERTY(QStringList installLogLines READ installLogLines NOTIFY installLogLinesChanged)
    Q_PROPERTY(QString customUrl READ customUrl WRITE setCustomUrl NOTIFY selectionChanged)
    Q_PROPERTY(QString customSha256 READ customSha256 WRITE setCustomSha256 NOTIFY selectionChanged)

public:
    using Phase = SetupFlowState::Phase;
    using PayloadSelection = SetupFlowState::PayloadSelection;
    using LocalPayloadStatus = SetupFlowState::LocalPayloadStatus;
    using SystemProfile = SetupFlowState::SystemProfile;

    // What a selection resolves to: its package entry and file, carried from step to step as a
    // value so that no later change of the selection (or a lookup finishing late) redirects a
    // transfer or an installation under way.
    struct Package
    {
        PayloadSelection selection;
        PayloadManifest::Payload entry; // entry.sha256 is the expected digest (blank: the sidecar's)
        QString file;
    };

    // A package file whose bytes matched their digest, and how the file looked when it was read:
    // the installation installs exactly this, and a later "Try Again" knows whether it is untouched.
    struct VerifiedPackage
    {
        QString file;
        QString sha256;
        qint64 size = 0;
        QDateTime modified;

        // The file has the size and modification time it had when it was verified.
        bool isUnchanged() const;
    };

    // The two free-space questions, in the order they are asked.
    struct VolumeQueries
    {
        std::function<std::optional<qint64>(const QString&)> availableCapacityForImportantUsage;
        std::function<std::optional<qint64>(const QString&)> availableCapacity;
    };

    // Seams for tests; the program uses the defaults.
    struct Environment
    {
        QUrl manifestURL;          // default: ManifestLoader::manifestURL()
        VolumeQueries volume;      // default: the platform's volume figures
        std::function<qint64()> physicalMemory; // default: the platform's figure
        InstallManager::Options install;
        std::shared_ptr<DownloadPacer> pacer;   // default: the real clock
        QByteArray manifestPublicKey; // default: ManifestLoader::publicKey() (empty: unsigned manifests)
        QString packageDatabase = {};           // the package tools' database folder; empty: the system's
        // How long typing must pause before a custom URL is looked up on its server.
        std::chrono::milliseconds lookupPause{500};
        // Where the flow keeps what the screens draw; null: a state of the model's own. One given
        // outlives the model, which writes it, and so may its giver: the stage that puts the window
        // into chosen states for tests and pictures.
        SetupFlowState* state = nullptr;
    };
    static Environment defaultEnvironment();

    explicit SetupViewModel(QObject* parent = nullptr);
    explicit SetupViewModel(Environment environment, QObject* parent = nullptr);
    ~SetupViewModel() override;

    // Start-up: manifest (or the embedded one with a notice), profile, recommendation, download
    // record, local package status; ends in `ready`. When the administrator's job of an earlier
    // run (quit or killed while it installed) still runs, the installation is followed instead,
    // as install() follows its own, and load() returns when it has ended (`installed` or `failed`).
    QCoro::Task<> load();
    // Resolves the selection to its package file and measures what already lies there. A lookup
    // that finishes after the selection changed (or after a transfer action took the package over)
    // is dropped: only the current selection's answer is shown.
    QCoro::Task<> refreshLocalPayloadStatus();
    // Removes the current selection's package file (and the record, when it is that file's).
    void discardLocalPayload();

    // The flow's actions. Only one of the transfer, verification and installation actions
    // (startDownload, resumeDownload, useLocalPayload, install, retry) runs at a time: one started
    // while another is still pending returns at once without doing anything, so a second press
    // never raises a second administrator prompt. Every outcome ends in a phase.
    QCoro::Task<> startDownload();
    // Returns at once; the waiting transfer action then sets `paused`.
    void pauseDownload();
    QCoro::Task<> resumeDownload();
    QCoro::Task<> useLocalPayload();
    // Installs the package that verification last accepted, and nothing else.
    QCoro::Task<> install();
    // After a failed installation: installs the verified package again when its file is unchanged,
    // otherwise verifies it again first. After any other failure: continues the recorded transfer
    // or starts the selected package afresh.
    QCoro::Task<> retry();
    bool isBusy() const { return m_busy; }

    // Follows an administrator's job that runs already, as start-up does when it finds one: the
    // installing screen until it ends. The same guard as the actions above.
    QCoro::Task<> followRunningJob(InstallManager::RunningJob job);

    // The flow's state, as the presenter and the window read it.
    const SetupFlowState& state() const { return *m_state; }
    const Phase& phase() const { return m_state->phase(); }
    // Every phase change goes through here: it also ends what a failed installation left for "Try Again".
    void setPhase(Phase phase);
    const std::optional<PayloadManifest>& manifest() const { return m_state->manifest(); }
    const PayloadSelection& selection() const { return m_state->selection(); }
    void setSelection(PayloadSelection selection);
    bool keepPayload() const { return m_state->keepPayload(); }
    void setKeepPayload(bool keep);
    const std::optional<QString>& errorMessage() const { return m_state->errorMessage(); }
    const std::optional<SystemProfile>& profile() const { return m_state->profile(); }
    const PayloadSelection& recommendation() const { return m_state->recommendation(); }
    QString recommendationReason() const { return m_state->recommendationReason(); }
    ResumableDownloader* downloader() const { return m_downloader; }
    double verifyProgress() const { return m_state->verifyProgress(); }
    double installProgress() const { return m_state->installProgress(); }
    QString installMessage() const { return m_state->installMessage(); }
    const std::optional<QDateTime>& installStartTime() const { return m_state->installStartTime(); }
    bool installHasReceivedFraction() const { return m_state->installHasReceivedFraction(); }
    QStringList installLogLines() const;
    const LocalPayloadStatus& localPayloadStatus() const { return m_state->localPayloadStatus(); }
    const std::optional<ResumeState>& resumeState() const { return m_state->resumeState(); }
    const std::optional<QString>& activeDestination() const { return m_state->activeDestination(); }
    const std::optional<PayloadManifest::Payload>& activePayloadInfo() const { return m_state->activePayloadInfo(); }
    const std::optional<QString>& installedVersion() const { return m_state->installedVersion(); }
    const std::optional<VerifiedPackage>& verifiedPackage() const { return m_verifiedPackage; }

    // Pure decisions of start-up, public so they can be checked on their own.
    static std::optional<qint64> availableBytes(const QString& onVolumeContaining, const VolumeQueries& volume);
    static PayloadSelection recommendation(const std::optional<SystemProfile>& profile, const PayloadManifest& manifest);
    // The sentence names the machine in the platform's own words; tests pass either form.
    static QString recommendationReason(const std::optional<SystemProfile>& profile, const PayloadSelection& selection,
                                        const PayloadManifest& manifest,
                                        const platform::PlatformWords& words = platform::PlatformWords::current());
    // The size a server announces in "Content-Length" for a HEAD request answered with a 2xx
    // status; 0 when it cannot be learned (an error page's length is not the package's).
    static QCoro::Task<qint64> remoteSizeOrZero(QUrl url);
    // Whether a URL is one a HEAD request may be sent to: http or https with a host. Text typed
    // halfway ("http:/", a bare word) is not.
    static bool isCompleteHttpUrl(const QUrl& url);
    // Free bytes a transfer into `file` needs: what is still missing of `expectedBytes` (a partial
    // file there is continued, not fetched again) plus the free-space margin; saturates instead
    // of wrapping for sizes no disk holds.
    static qint64 requiredFreeBytes(qint64 expectedBytes, qint64 presentBytes);
    // The strict "Content-Length" rule: optional sign, digits only, fits 64 bits.
    static std::optional<qint64> parseContentLength(QByteArrayView value);
    static qint64 fileSize(const QString& path);
    // A blank custom checksum is published beside the package as URL + ".sha256": the first
    // 64-hex-digit token of that file. Fails with a text for the user.
    static QCoro::Task<Result<QString>> sidecarDigest(QUrl packageURL);
    // The digest a checksum file names: its first word of exactly 64 hex digits.
    static std::optional<QString> digestInChecksumFile(QByteArrayView body);
    static QString checksumMismatchText(const QString& expected, const QString& computed);

    // The custom URL and checksum as typed; empty unless the selection is custom. Every edit
    // makes the selection custom, keeping the other field's text.
    QString customUrl() const;
    QString customSha256() const;
    void setCustomUrl(const QString& url);
    void setCustomSha256(const QString& sha256);
    // The failed screen's "Back": `ready`, notice cleared.
    Q_INVOKABLE void goBack();
    // Selects the package the caption of another recorded download names (nothing when its file
    // is gone, or when there is no such download).
    Q_INVOKABLE void selectOtherDownload();
    Q_INVOKABLE void selectPackage(SetupFlowState::PackageKind kind);

    // Each starts its action as a main-thread task and returns at once; a press never waits.
    Q_INVOKABLE void requestLoad();
    // A custom URL that needs its server's answer is looked up once typing has paused; anything
    // else at once.
    Q_INVOKABLE void requestRefreshLocalPayloadStatus();
    Q_INVOKABLE void requestStartDownload();
    Q_INVOKABLE void requestFreshDownload(); // discard what lies on disk, then download
    Q_INVOKABLE void requestUseLocalPayload();
    // The default action for a package found on disk: verify a complete one, resume a partial one.
    Q_INVOKABLE void requestContinueWithLocalPayload();
    Q_INVOKABLE void requestPause();
    Q_INVOKABLE void requestResumeDownload();
    Q_INVOKABLE void requestInstall();
    Q_INVOKABLE void requestRetry();
    Q_INVOKABLE void showModelSourceForm();
    // Back to the installed screen; `savedName` is the source the form saved, empty after "Skip".
    Q_INVOKABLE void finishModelSourceForm(const QString& savedName = {});

    // Which version of the application the package database lists as installed, asked in the
    // background once the window shows (it must not delay the first frame). Nothing is said while
    // it is unknown, when none is installed or when the question failed.
    QCoro::Task<> refreshInstalledVersion();
    Q_INVOKABLE void requestInstalledVersion();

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
    void resumeStateChanged();
    void activeDestinationChanged();
    void activePayloadInfoChanged();
    void localPayloadStatusChanged();
    void installedVersionChanged();

private:
    QString phaseMessage() const { return m_state->phase().message; }

    // The installing screen before the administrator has approved: no clock, a waiting message.
    void awaitAdministrator();
    // The installation of a package of `size` bytes runs from `since`: the clock starts and the
    // message says what it does.
    void beginInstallClock(const QDateTime& since, qint64 size);

    // Scope of one transfer or verification action; false when another one is pending.
    class BusyScope;

    QCoro::Task<> startDownloadSteps();
    // Installs the verified package when it is unchanged, else verifies it again and then installs.
    QCoro::Task<> retryInstallation(VerifiedPackage package);
    QCoro::Task<> resumeDownloadSteps();
    QCoro::Task<> finishTransfer(Result<void> transfer, QString destination, QString expectedSHA256);
    // For a transfer into `file` whose size was not known: the size its server states is kept in
    // the record and held against the free space as a size known beforehand is.
    ResumableDownloader::SizeLearned sizeLearnedFor(QString file);
    Result<void> applyLearnedSize(const QString& file, qint64 size);
    // On a match the verified package is `destination` with the digest; returns whether it matched.
    QCoro::Task<bool> verify(QString destination, QString expectedSHA256);
    static bool hasSavedHash(const QString& destination);
    // Where the bytes of the package file `file` can be read: the file itself, or when it is
    // missing the copy that an installation which never ended left in its work folder (the
    // administrator's helper puts that back before it installs it).
    static QString readablePackage(const QString& file);
    // install() from the installing phase on, for `file`; through the job `running` when one runs
    // already, otherwise through a new administrator step.
    // `sha256` is what root checks the bytes against; `size` (0: unknown) names the package in
    // the installing message.
    QCoro::Task<> installSteps(QString file, QString sha256, qint64 size, std::optional<InstallManager::RunningJob> running);
    // `given`, or when it is blank the sidecar's digest; nothing (phase failed) when there is none.
    QCoro::Task<std::optional<QString>> expectedDigest(QUrl packageURL, QString given);
    void applyInstallProgress(const InstallManager::ProgressUpdate& update);

    // The selected package, or nothing (phase already failed) for a custom URL that is empty or
    // does not parse. `askAgain`: a custom URL's size is asked of its server even when this
    // session already has its answer (a download wants the server's present word).
    QCoro::Task<std::optional<Package>> activePayload(bool askAgain);
    // The size of a custom package: the session's earlier answer for the URL, or its server's.
    QCoro::Task<qint64> customPackageSize(QUrl url, bool askAgain);
    // Every change of the selection, and every action that takes the package over, makes the
    // lookups under way stale.
    void supersedeLookups();

    Environment m_environment;

    SetupFlowState* m_state;
    ResumableDownloader* m_downloader;
    StreamingHasher* m_hasher; // hashes the package while it downloads
    // The package file that last passed the checksum step: what install() installs, and what
    // root checks again before installing. Cleared when another transfer or check begins.
    std::optional<VerifiedPackage> m_verifiedPackage;
    // Set by a failed installation, cleared by every later phase: "Try Again" then installs again.
    bool m_installationFailed = false;
    // Counts selection changes and package take-overs; a lookup keeps the count it began with.
    quint64 m_lookupGeneration = 0;
    QTimer* m_lookupPause = nullptr;
    // HEAD answers of this session by URL (fully encoded): a size, or 0 for an answer without one.
    QHash<QString, qint64> m_remoteSizes;
    bool m_busy = false;
    bool m_loadRequested = false;
};

#pragma once
// Puts a setup model into a chosen state without running the flow, for the window tests and the
// screenshot tool. The model is made with the stage's environment, which hands it the stage's
// flow state: each setter writes that state's observed fields, so the screens see exactly the
// notifications a real run gives. The stage outlives the model. Main thread.

#include "SetupViewModel.h"

#include <QDateTime>
#include <QStringList>
#include <memory>
#include <optional>

class SetupViewModelStage
{
public:
    using Phase = SetupViewModel::Phase;
    using Selection = SetupViewModel::PayloadSelection;
    using LocalStatus = SetupViewModel::LocalPayloadStatus;
    using Profile = SetupViewModel::SystemProfile;

    SetupViewModelStage();
    ~SetupViewModelStage();
    SetupViewModelStage(const SetupViewModelStage&) = delete;
    SetupViewModelStage& operator=(const SetupViewModelStage&) = delete;

    // `environment` with the stage's state: the model to stage is made with it.
    SetupViewModel::Environment environment(SetupViewModel::Environment environment = SetupViewModel::defaultEnvironment());

    // A manifest of version `version` with a Full and a Light package of the given sizes.
    static PayloadManifest manifest(const QString& version = QStringLiteral("1.4.2"),
                                    qint64 fullBytes = 42811488027LL, qint64 lightBytes = 16451827836LL);

    SetupViewModelStage& phase(Phase phase);
    SetupViewModelStage& manifest(std::optional<PayloadManifest> manifest);
    SetupViewModelStage& profile(std::optional<Profile> profile);
    SetupViewModelStage& recommendation(Selection recommended, const QString& reason);
    SetupViewModelStage& selection(Selection selection);
    SetupViewModelStage& localPayload(LocalStatus status);
    SetupViewModelStage& errorMessage(std::optional<QString> message);
    SetupViewModelStage& download(qint64 bytes, qint64 expected, double bytesPerSecond);
    // The transfer failing and retrying: `attempts` unproductive attempts so far.
    SetupViewModelStage& retrying(const QString& lastError, int attempts, QDateTime nextAttempt);
    SetupViewModelStage& verifyProgress(double fraction);
    // `fraction` absent: the installer has reported none yet.
    SetupViewModelStage& install(std::optional<double> fraction, const QString& message,
                                 std::optional<QDateTime> startTime);
    SetupViewModelStage& appendLogLine(const QString& line);
    // As one read of the installer's log delivers them.
    SetupViewModelStage& appendLogLines(const QStringList& lines);
    // The package file of the installation, as install() knows it when it starts (and the
    // installed screen names when it is kept).
    SetupViewModelStage& activeDestination(std::optional<QString> file);
    SetupViewModelStage& keepPayload(bool keep);
    // What the package database listed as installed (nothing: not installed).
    SetupViewModelStage& installedVersion(std::optional<QString> version);
    // The model-source form left after saving the source `name`: the installed screen.
    SetupViewModelStage& modelSourceSaved(const QString& name);
    // The download record as start-up reads it (in memory only; nothing is written).
    SetupViewModelStage& record(std::optional<ResumeState> record);

    // The flow's own steps, run for real by `model` from the state set (the benchmarks measure the
    // window meanwhile): verifying `file` against `sha256` as "Verify & Install" does for a
    // package found on disk, and following an administrator's job that runs already.
    QCoro::Task<> verify(SetupViewModel& model, QString file, QString sha256);
    QCoro::Task<> followInstallation(SetupViewModel& model, InstallManager::RunningJob job);

    // The usual choice screen: a manifest, a profile of 64 GB and 500 GB, Full recommended and selected.
    SetupViewModelStage& typicalChoice();

private:
    std::unique_ptr<SetupFlowState> m_state;
};

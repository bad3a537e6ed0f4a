/*
 * Lets tests and tools put a SetupViewModel into a chosen state without running the steps that
 * lead there. The stage owns a SetupFlowState and lends it to the model through environment(); the
 * setters then write straight into that shared state and return the stage, so calls can be
 * chained. Later calls overwrite earlier ones, so typicalChoice() belongs before the details that
 * differ from it. verify() and followInstallation() go further and start the model's own work. The
 * stage must outlive any model made from its environment.
 */
#include "SetupViewModelStage.h"

#include "ManifestLoader.h"

#include <QFileInfo>
#include <QUrl>

PayloadManifest SetupViewModelStage::manifest(const QString& version, qint64 fullBytes, qint64 lightBytes)
{
    // The texts of the release built into the program, on a loopback address nothing listens on.
    PayloadManifest manifest = ManifestLoader::fallback();
    manifest.version = version;
    manifest.full.url = QUrl(QStringLiteral("http://127.0.0.1:9/r/Orvanta-") + version + QStringLiteral("-full.pkg"));
    manifest.full.sizeBytes = fullBytes;
    manifest.light.url = QUrl(QStringLiteral("http://127.0.0.1:9/r/Orvanta-") + version + QStringLiteral("-light.pkg"));
    manifest.light.sizeBytes = lightBytes;
    return manifest;
}

SetupViewModelStage::SetupViewModelStage() : m_state(std::make_unique<SetupFlowState>()) {}

SetupViewModelStage::~SetupViewModelStage() = default;

// Changes just the state pointer of the environment passed in. The pointer is a loan: the stage
// keeps ownership.
SetupViewModel::Environment SetupViewModelStage::environment(SetupViewModel::Environment environment)
{
    environment.state = m_state.get();
    return environment;
}

SetupViewModelStage& SetupViewModelStage::phase(Phase phase)
{
    m_state->setPhase(std::move(phase));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::manifest(std::optional<PayloadManifest> manifest)
{
    m_state->setManifest(std::move(manifest));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::profile(std::optional<Profile> profile)
{
    m_state->setProfile(profile);
    return *this;
}

// Leaves the selection as it is, so a scene can recommend one package while another is selected.
SetupViewModelStage& SetupViewModelStage::recommendation(Selection recommended, const QString& reason)
{
    m_state->setRecommendation(std::move(recommended), reason);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::selection(Selection selection)
{
    // As the model changes it: what was found for the earlier choice is forgotten.
    if (selection == m_state->selection())
        return *this;
    // Cleared before the new selection is set, so the old status is at no point paired with the
    // new choice. Choosing the same package again returns above and keeps the status.
    m_state->setLocalPayloadStatus({});
    m_state->setSelection(std::move(selection));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::localPayload(LocalStatus status)
{
    m_state->setLocalPayloadStatus(status);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::errorMessage(std::optional<QString> message)
{
    m_state->setErrorMessage(std::move(message));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::download(qint64 bytes, qint64 expected, double bytesPerSecond)
{
    // A reference, so the setters below change the state's own figures and not a copy.
    TransferFigures& transfer = m_state->transfer();
    transfer.setExpectedBytes(expected);
    transfer.setBytesDownloaded(bytes);
    transfer.setBytesPerSecond(bytesPerSecond);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::retrying(const QString& lastError, int attempts, QDateTime nextAttempt)
{
    TransferFigures& transfer = m_state->transfer();
    // An empty text is stored as no error at all.
    transfer.setLastError(lastError.isEmpty() ? std::nullopt : std::optional<QString>(lastError));
    transfer.setUnproductiveAttempts(attempts);
    transfer.setNextAttemptAt(std::move(nextAttempt));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::verifyProgress(double fraction)
{
    m_state->setVerifyProgress(fraction);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::install(std::optional<double> fraction, const QString& message,
                                                  std::optional<QDateTime> startTime)
{
    // The flag keeps "nothing reported yet" apart from a reported 0: both store a progress of 0.0,
    // but only a given fraction sets the flag.
    m_state->setInstallHasReceivedFraction(fraction.has_value());
    m_state->setInstallProgress(fraction.value_or(0.0));
    m_state->setInstallMessage(message);
    m_state->setInstallStartTime(std::move(startTime));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::appendLogLine(const QString& line)
{
    return appendLogLines(QStringList{line});
}

// The file and digest are taken by value because a coroutine can be suspended after its caller's
// arguments are gone. The stage and model are not copied and must live until the task ends.
QCoro::Task<> SetupViewModelStage::verify(SetupViewModel& model, QString file, QString sha256)
{
    // A complete package found on disk for the selection, its digest known: "Verify & Install".
    const qint64 size = QFileInfo(file).size();
    // Everything about the package is in the state before useLocalPayload() starts. Found and
    // expected size are both the file's real size, so the package counts as complete.
    PayloadManifest::Payload entry;
    entry.url = QUrl::fromLocalFile(file);
    entry.sizeBytes = size;
    entry.sha256 = std::move(sha256);
    m_state->setActiveDestination(file);
    m_state->setActivePayloadInfo(std::move(entry));
    m_state->setLocalPayloadStatus({LocalStatus::complete, size, size});
    co_await model.useLocalPayload();
}

QCoro::Task<> SetupViewModelStage::followInstallation(SetupViewModel& model, InstallManager::RunningJob job)
{
    // Not a coroutine itself: it hands back the model's task, so awaiting the result waits for the
    // model directly.
    return model.followRunningJob(std::move(job));
}

SetupViewModelStage& SetupViewModelStage::appendLogLines(const QStringList& lines)
{
    m_state->appendInstallLogLines(lines);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::activeDestination(std::optional<QString> file)
{
    // Copied for the first setter and moved into the second; the other way round the first would
    // get an emptied value.
    m_state->setActiveDestination(file);
    m_state->setInstallingFile(std::move(file));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::keepPayload(bool keep)
{
    m_state->setKeepPayload(keep);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::installedVersion(std::optional<QString> version)
{
    m_state->setInstalledVersion(std::move(version));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::modelSourceSaved(const QString& name)
{
    m_state->setSavedModelSource(name);
    // Also leaves the model-source form, since the confirmation belongs to the installed screen.
    return phase({Phase::installed});
}

SetupViewModelStage& SetupViewModelStage::record(std::optional<ResumeState> record)
{
    m_state->setResumeState(std::move(record));
    return *this;
}

// The usual starting point: Full recommended and selected on a machine with 64 x 1024^3 bytes of
// memory. Error text, transfer figures and log lines are not reset.
SetupViewModelStage& SetupViewModelStage::typicalChoice()
{
    // The inner call builds the default manifest and the outer one stores it. This comes first
    // because the optional is dereferenced below, and the profile must be set before the reason is
    // worked out from it.
    manifest(manifest());
    profile(Profile{68719476736LL, 500000000000LL});
    const PayloadManifest shown = *m_state->manifest();
    const Selection full{Selection::full};
    recommendation(full, SetupViewModel::recommendationReason(m_state->profile(), full, shown));
    selection(full);
    return phase({Phase::ready});
}

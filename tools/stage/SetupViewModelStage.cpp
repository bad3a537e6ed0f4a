#include "SetupViewModelStage.h"

#include "ManifestLoader.h"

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

SetupViewModelStage& SetupViewModelStage::phase(Phase phase)
{
    m_model.setPhase(std::move(phase));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::manifest(std::optional<PayloadManifest> manifest)
{
    m_model.setManifest(std::move(manifest));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::profile(std::optional<Profile> profile)
{
    m_model.assign(m_model.m_profile, profile, &SetupViewModel::profileChanged);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::recommendation(Selection recommended, const QString& reason)
{
    m_model.assign(m_model.m_recommendation, std::move(recommended), &SetupViewModel::recommendationChanged);
    m_model.assign(m_model.m_recommendationReason, reason, &SetupViewModel::recommendationReasonChanged);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::selection(Selection selection)
{
    m_model.setSelection(std::move(selection));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::localPayload(LocalStatus status)
{
    m_model.setLocalPayloadStatus(status);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::errorMessage(std::optional<QString> message)
{
    m_model.assign(m_model.m_errorMessage, std::move(message), &SetupViewModel::errorMessageChanged);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::download(qint64 bytes, qint64 expected, double bytesPerSecond)
{
    ResumableDownloader& downloader = *m_model.downloader();
    downloader.setExpectedBytes(expected);
    downloader.setBytesDownloaded(bytes);
    downloader.setBytesPerSecond(bytesPerSecond);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::retrying(const QString& lastError, int attempts, QDateTime nextAttempt)
{
    ResumableDownloader& downloader = *m_model.downloader();
    downloader.setLastError(lastError.isEmpty() ? std::nullopt : std::optional<QString>(lastError));
    downloader.setUnproductiveAttempts(attempts);
    downloader.setNextAttemptAt(std::move(nextAttempt));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::verifyProgress(double fraction)
{
    m_model.assign(m_model.m_verifyProgress, fraction, &SetupViewModel::verifyProgressChanged);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::install(std::optional<double> fraction, const QString& message,
                                                  std::optional<QDateTime> startTime)
{
    m_model.assign(m_model.m_installHasReceivedFraction, fraction.has_value(),
                   &SetupViewModel::installHasReceivedFractionChanged);
    m_model.assign(m_model.m_installProgress, fraction.value_or(0.0), &SetupViewModel::installProgressChanged);
    m_model.assign(m_model.m_installMessage, message, &SetupViewModel::installMessageChanged);
    m_model.assign(m_model.m_installStartTime, std::move(startTime), &SetupViewModel::installStartTimeChanged);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::appendLogLine(const QString& line)
{
    return appendLogLines(QStringList{line});
}

QCoro::Task<> SetupViewModelStage::verify(QString file, QString sha256)
{
    co_await m_model.verify(std::move(file), std::move(sha256));
}

QCoro::Task<> SetupViewModelStage::followInstallation(InstallManager::RunningJob job)
{
    return m_model.followRunningJob(std::move(job));
}

SetupViewModelStage& SetupViewModelStage::appendLogLines(const QStringList& lines)
{
    m_model.appendInstallLogLines(lines);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::activeDestination(std::optional<QString> file)
{
    m_model.setActiveDestination(std::move(file));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::keepPayload(bool keep)
{
    m_model.setKeepPayload(keep);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::installedVersion(std::optional<QString> version)
{
    m_model.assign(m_model.m_installedVersion, std::move(version), &SetupViewModel::installedVersionChanged);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::modelSourceSaved(const QString& name)
{
    m_model.finishModelSourceForm(name);
    return *this;
}

SetupViewModelStage& SetupViewModelStage::record(std::optional<ResumeState> record)
{
    m_model.setResumeState(std::move(record));
    return *this;
}

SetupViewModelStage& SetupViewModelStage::typicalChoice()
{
    manifest(manifest());
    profile(Profile{68719476736LL, 500000000000LL});
    const PayloadManifest shown = *m_model.manifest();
    const Selection full{Selection::full};
    recommendation(full, SetupViewModel::recommendationReason(m_model.profile(), full, shown));
    selection(full);
    return phase({Phase::ready});
}

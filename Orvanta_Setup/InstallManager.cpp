#include "InstallManager.h"

#include "AdministratorRunner.h"
#include "BackgroundWork.h"
#include "FileSystem.h"
#include "InstallerLogLines.h"
#include "IntegrityVerifier.h"
#include "ProcessLiveness.h"
#include "RootOwnedPath.h"
#include "Sha256Digest.h"
#include "SystemInstaller.h"
#include "Utf8Text.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <condition_variable>
#include <limits>
#include <mutex>

namespace InstallManager {

QString installingMessage()
{
    return QStringLiteral("Installing Orvanta…");
}

SetupError InstallError::make(Case value, const QString& message)
{
    if (value == cancelled)
        return {SetupError::Domain::Install, QStringLiteral("Installation was cancelled — no changes were made."),
                cancelled};
    return {SetupError::Domain::Install, QStringLiteral("Installation failed: ") + message, failed};
}

namespace detail {

namespace {

constexpr int gonePassesBeforeGivingUp = 6;
constexpr QLatin1StringView errorLinePrefix("installer: Error - ");
constexpr QLatin1StringView mismatchMarker("SHA256-MISMATCH:");

// What follows the first occurrence of the marker, trimmed; absent when the line lacks the marker.
std::optional<QString> restAfter(const QString& line, QLatin1StringView marker)
{
    const qsizetype at = line.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    return line.mid(at + marker.size()).trimmed();
}

QStringView trimmedSpacesAndTabs(QStringView text)
{
    while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t'))
        text = text.mid(1);
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
    return text;
}

} // namespace

std::optional<ParseResult> parseInstallerLine(const QString& line)
{
    // The first test that applies decides, even when it yields nothing.
    for (const auto marker : {QLatin1StringView("installer:PHASE:"), QLatin1StringView("installer:STATUS:")}) {
        if (const auto rest = restAfter(line, marker)) {
            if (rest->isEmpty())
                return std::nullopt;
            return ParseResult{*rest, std::nullopt};
        }
    }
    if (const auto rest = restAfter(line, QLatin1StringView("installer:%:"))) {
        bool ok = false;
        double fraction = rest->toDouble(&ok) / 100.0;
        if (!ok)
            return std::nullopt;
        // Written so that NaN lands on 0.
        if (!(fraction > 0.0))
            fraction = 0.0;
        else if (fraction > 1.0)
            fraction = 1.0;
        return ParseResult{std::nullopt, fraction};
    }
    if (line.contains(QLatin1StringView("The install was successful"), Qt::CaseInsensitive))
        return ParseResult{QStringLiteral("Installation complete"), 1.0};
    return std::nullopt;
}

std::expected<QStringList, QString> helperArguments(const QString& packagePath, const QString& sha256)
{
    if (!Sha256Digest::isHexDigest(sha256.toStdString()))
        return std::unexpected(QStringLiteral("The package has no verified SHA-256 to be checked against."));
    // The helper answers in lines and names its work folder after the package's folder.
    if (!QDir::isAbsolutePath(packagePath) || packagePath.contains(u'\n') || packagePath.contains(u'\r') ||
        packagePath.contains(QChar(0)))
        return std::unexpected(QStringLiteral("The package path “%1” cannot be handed to the administrator helper.")
                                   .arg(packagePath));
    // The helper follows no link below the user's own folders and nothing through /proc: it is
    // handed the package's folder as it really is.
    const QFileInfo package(packagePath);
    const QString folder = package.dir().canonicalPath();
    const QString handed = folder.isEmpty() ? packagePath : folder + u'/' + package.fileName();
    if (handed.startsWith(QLatin1StringView("/proc/")))
        return std::unexpected(QStringLiteral("The package path “%1” lies in /proc, which the administrator helper "
                                              "refuses.")
                                   .arg(packagePath));
    QStringList arguments{handed, sha256};
    return arguments;
}

std::optional<qint32> parseDecimalInt32(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    qint64 magnitude = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c.unicode() - u'0');
        if (magnitude > qint64(std::numeric_limits<qint32>::max()) + 1)
            return std::nullopt;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return qint32(value);
}

Result<StreamResult> streamInstallerLog(const QString& logPath, qint32 pid,
                                        const std::function<void(ProgressUpdate)>& onProgress,
                                        const std::function<void(QStringList)>& onLogLines,
                                        const std::function<bool()>& pauseBetweenPasses)
{
    qint64 offset = 0;
    QString message = installingMessage();
    double fraction = 0.0;
    int gonePasses = 0;
    QString lastError;
    std::optional<QString> mismatchDigest;
    // Opened once and kept: the job removes its folder a while after the marker, and what was
    // opened stays readable to its end.
    QFile log(logPath);
    InstallerLogLines logLines;

    for (;;) {
        // Liveness first: a marker written just before the job ends is then read in the very
        // pass that first finds the job gone.
        const bool alive = platform::process::liveness(pid) != platform::process::Liveness::gone;

        std::optional<qint32> exitStatus;
        if (log.isOpen() || log.open(QIODevice::ReadOnly)) {
            log.seek(offset);
            const QByteArray bytes = log.readAll();
            offset = log.pos();

            // One delivery per read, however many lines it brought: a burst of thousands of lines
            // is one batch for the window, and one progress update (the latest state).
            const QStringList lines = logLines.take(bytes);
            bool progressed = false;
            for (const QString& line : lines) {
                if (const auto parsed = parseInstallerLine(line)) {
                    if (parsed->message)
                        message = *parsed->message;
                    if (parsed->fraction)
                        fraction = *parsed->fraction;
                    progressed = true;
                }
                if (line.startsWith(errorLinePrefix))
                    lastError = line.mid(errorLinePrefix.size()).trimmed();
                if (line.startsWith(mismatchMarker))
                    mismatchDigest = line.mid(mismatchMarker.size()).trimmed();
                if (line.startsWith(QLatin1StringView("EXITCODE:")))
                    exitStatus = parseDecimalInt32(trimmedSpacesAndTabs(QStringView(line).mid(9)));
            }
            if (onLogLines && !lines.isEmpty())
                onLogLines(lines);
            if (onProgress && progressed)
                onProgress(ProgressUpdate{message, fraction, std::nullopt});
        }

        if (exitStatus) {
            if (*exitStatus == 0) {
                if (onProgress)
                    onProgress(ProgressUpdate{QStringLiteral("Installation complete"), 1.0, std::nullopt});
                return StreamResult{true, {}, std::nullopt};
            }
            QString failure = QStringLiteral("installer exited with status %1.").arg(*exitStatus);
            if (!lastError.isEmpty())
                failure += u'\n' + lastError;
            return StreamResult{false, failure, mismatchDigest};
        }

        gonePasses = alive ? 0 : gonePasses + 1;
        if (gonePasses >= gonePassesBeforeGivingUp)
            return StreamResult{false, QStringLiteral("Installer process ended unexpectedly."), std::nullopt};

        if (!pauseBetweenPasses())
            return std::unexpected(SetupError::cancellation());
    }
}

} // namespace detail

namespace {

Result<void> failedWith(const QString& message)
{
    return std::unexpected(InstallError::make(InstallError::failed, message));
}

// Follows the job's log to its end; `sha256` is the digest the job checks the package against.
Result<void> followJob(const QString& workFolder, qint32 pid, const QString& sha256,
                       const std::function<void(ProgressUpdate)>& onProgress,
                       const std::function<void(QStringList)>& onLogLines, const Options& options,
                       const std::stop_token& quitting)
{
    // The caller's stop or the program's quit: the job itself runs on as root, and the next start
    // finds it and follows it again.
    const platform::EitherStop either(options.stopToken, quitting);
    const std::stop_token stopToken = either.token();
    const auto interval = options.pollInterval;
    const auto pause = [&stopToken, interval] {
        std::mutex mutex;
        std::condition_variable_any wakeUp;
        std::unique_lock lock(mutex);
        wakeUp.wait_for(lock, stopToken, interval, [] { return false; });
        return !stopToken.stop_requested();
    };
    const auto streamed = detail::streamInstallerLog(QDir(workFolder).filePath(QStringLiteral("install.log")), pid,
                                                     onProgress, onLogLines, pause);
    if (!streamed)
        return std::unexpected(streamed.error());
    if (streamed->mismatchDigest)
        return failedWith(IntegrityVerifier::mismatchText(sha256, *streamed->mismatchDigest));
    if (!streamed->success)
        return failedWith(streamed->message);
    return {};
}

// Runs on a worker thread from start to end: the administrator step blocks it, then it follows
// the log.
Result<void> runInstallation(const QString& packagePath, const QString& sha256, const QString& helperPath,
                             const std::function<void(ProgressUpdate)>& onProgress,
                             const std::function<void(QStringList)>& onLogLines, const Options& options,
                             const std::stop_token& quitting)
{
    const auto arguments = detail::helperArguments(packagePath, sha256);
    if (!arguments)
        return failedWith(arguments.error());
    const auto runner = options.runner ? options.runner : platform::AdministratorRunner::system();
    // Whatever runs as root must be beyond every other user's reach, all the way up.
    if (runner->elevates()) {
        if (const auto fault = platform::trust::whyNotRootOwned(QFile::encodeName(helperPath).toStdString()))
            return failedWith(QStringLiteral("The administrator helper %1 is not safe to run as root: %2. Install "
                                             "Orvanta Setup as root (its package, or sudo cmake --install build) so "
                                             "that its helper programs are owned by root and writable by root only.")
                                  .arg(helperPath, QString::fromStdString(*fault)));
    }
    if (const QString notice = runner->notice(helperPath); !notice.isEmpty() && onLogLines)
        onLogLines(QStringList{notice});
    const auto output = runner->run(helperPath, *arguments);
    if (!output) {
        const auto& failure = output.error();
        // The prompt program's own words go to the log only; the screen gets the plain sentence.
        if (!failure.promptText.isEmpty() && onLogLines)
            onLogLines(failure.promptText.split(u'\n', Qt::SkipEmptyParts));
        switch (failure.kind) {
        case platform::AdministratorRunner::Failure::cancelled:
            return std::unexpected(InstallError::make(InstallError::cancelled));
        case platform::AdministratorRunner::Failure::couldNotStart:
            return std::unexpected(SetupError::fileSystem(failure.message));
        case platform::AdministratorRunner::Failure::crashed:
            return failedWith(QStringLiteral("The administrator prompt (%1) crashed.").arg(failure.message));
        case platform::AdministratorRunner::Failure::failed:
            if (!failure.message.isEmpty())
                return failedWith(failure.message);
            return failedWith(QStringLiteral("Could not start installer (status %1)").arg(failure.status));
        }
    }

    // The job's process id, then its work folder on the last line. Anything printed before the
    // number (a warning, say) spoils the first line; the pid file holds the number alone.
    const QStringList lines = output->split(u'\n');
    const QString workFolder = lines.size() >= 2 ? lines.last().trimmed() : QString();
    auto pid = detail::parseDecimalInt32(lines.first().trimmed());
    if (!pid && QDir::isAbsolutePath(workFolder)) {
        if (const auto bytes = platform::fs::readWholeFile(QDir(workFolder).filePath(QStringLiteral("pid.txt")))) {
            if (const auto text = platform::utf8::decoded(*bytes))
                pid = detail::parseDecimalInt32(text->trimmed());
        }
    }
    if (!pid)
        return failedWith(QStringLiteral("Could not read installer process ID."));
    if (!QDir::isAbsolutePath(workFolder))
        return failedWith(QStringLiteral("The administrator helper did not name its work folder."));
    if (options.onJobStarted)
        options.onJobStarted();
    return followJob(workFolder, *pid, sha256, onProgress, onLogLines, options, quitting);
}

} // namespace

namespace {

// The helper's work folders in `supportFolder`. Only root makes them; a folder of the user's own
// under such a name proves nothing.
QStringList workFolders(const QString& supportFolder)
{
    const QDir support(supportFolder);
    QStringList folders;
    for (const QString& name :
         support.entryList({QStringLiteral("OrvantaSetup-Install-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QFileInfo info(support.filePath(name));
        if (!info.isSymLink() && info.ownerId() == 0)
            folders.append(info.filePath());
    }
    return folders;
}

// The job's process id that the folder's "pid.txt" names; nothing before the helper wrote it.
std::optional<qint32> recordedPid(const QString& folder)
{
    const auto bytes = platform::fs::readWholeFile(QDir(folder).filePath(QStringLiteral("pid.txt")));
    const auto text = bytes ? platform::utf8::decoded(bytes->left(64)) : std::nullopt;
    return text ? detail::parseDecimalInt32(text->trimmed()) : std::nullopt;
}

std::optional<RunningJob> jobRunningIn(const QString& folder, qint32 pid, const QString& payloadsFolder)
{
    if (platform::process::liveness(pid) == platform::process::Liveness::gone)
        return std::nullopt;
    // A process id is reused once its job has gone (after a restart of the machine, say): the
    // process must still be the helper's job, started for a package of this payloads folder.
    const auto arguments = platform::process::commandLine(pid);
    if (!arguments || arguments->size() != 3 || !arguments->at(0).endsWith("install-helper"))
        return std::nullopt;
    const QFileInfo package(QFile::decodeName(arguments->at(1)));
    const QString sha256 = QString::fromLatin1(arguments->at(2));
    // The helper was handed the folder with its links resolved.
    if ((package.path() != payloadsFolder && package.path() != QDir(payloadsFolder).canonicalPath()) ||
        !Sha256Digest::isHexDigest(sha256.toStdString()))
        return std::nullopt;
    return RunningJob{folder, pid, QDir(payloadsFolder).filePath(package.fileName()), sha256,
                      QFileInfo(QDir(folder).filePath(QStringLiteral("pid.txt"))).lastModified()};
}

} // namespace

std::optional<RunningJob> runningJob(const QString& supportFolder, const QString& payloadsFolder)
{
    for (const QString& folder : workFolders(supportFolder)) {
        if (const auto pid = recordedPid(folder)) {
            if (auto job = jobRunningIn(folder, *pid, payloadsFolder))
                return job;
        }
    }
    return std::nullopt;
}

std::optional<QString> strandedPackage(const QString& supportFolder, const QString& packagePath)
{
    const QFileInfo package(packagePath);
    for (const QString& folder : workFolders(supportFolder)) {
        // Without a process id the helper may be setting the folder up right now.
        const auto pid = recordedPid(folder);
        if (!pid || jobRunningIn(folder, *pid, package.path()))
            continue;
        const QFileInfo copy(QDir(folder).filePath(package.fileName()));
        if (copy.isFile() && !copy.isSymLink())
            return copy.filePath();
    }
    return std::nullopt;
}

// Installation threads block for the whole installation; their lane never waits behind (or holds
// up) other background work.
QCoro::Task<Result<void>> followRunningJob(RunningJob job, std::function<void(ProgressUpdate)> onProgress,
                                           std::function<void(QStringList)> onLogLines, Options options)
{
    auto work = platform::BackgroundWork::instance().run(
        platform::BackgroundWork::Lane::installation,
        [job = std::move(job), onProgress = std::move(onProgress), onLogLines = std::move(onLogLines),
         options = std::move(options)](std::stop_token quitting) {
            return followJob(job.workFolder, job.pid, job.sha256, onProgress, onLogLines, options, quitting);
        });
    co_return co_await work;
}

QCoro::Task<Result<void>> installPackage(QString packagePath, QString sha256,
                                         std::function<void(ProgressUpdate)> onProgress,
                                         std::function<void(QStringList)> onLogLines, Options options)
{
    const QString helperPath =
        options.helperPath.isEmpty() ? platform::installer::administratorHelperPath() : options.helperPath;
    auto work = platform::BackgroundWork::instance().run(
        platform::BackgroundWork::Lane::installation,
        [packagePath, sha256, helperPath, onProgress = std::move(onProgress), onLogLines = std::move(onLogLines),
         options = std::move(options)](std::stop_token quitting) {
            return runInstallation(packagePath, sha256, helperPath, onProgress, onLogLines, options, quitting);
        });
    co_return co_await work;
}

} // namespace InstallManager

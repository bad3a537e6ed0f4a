#include "InstallManager.h"

#include "AdministratorRunner.h"
#include "FileSystem.h"
#include "ProcessLiveness.h"
#include "SystemInstaller.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent>

#include <condition_variable>
#include <limits>
#include <mutex>

namespace InstallManager {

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

// What follows the first occurrence of the marker, trimmed; absent when the line lacks the marker.
std::optional<QString> restAfter(const QString& line, QLatin1StringView marker)
{
    const qsizetype at = line.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    return line.mid(at + marker.size()).trimmed();
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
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

QString shellQuoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', QLatin1StringView("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString commandText(const QString& installerPath, const QString& packagePath, const QString& target,
                    const QString& logPath, const QString& pidPath)
{
    // `$!` is the background group, the one process that outlives the installer long enough to
    // write the marker; following its liveness is what tells a crash from a slow installer.
    return QStringLiteral("{ ") + shellQuoted(installerPath) + QStringLiteral(" -pkg ") + shellQuoted(packagePath) +
           QStringLiteral(" -target ") + shellQuoted(target) +
           QStringLiteral(" -dumplog -verboseR; echo \"EXITCODE:$?\"; } > ") + shellQuoted(logPath) +
           QStringLiteral(" 2>&1 & echo $! > ") + shellQuoted(pidPath) + QStringLiteral("; cat ") +
           shellQuoted(pidPath);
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
                                        const std::function<void(QString)>& onLogLine,
                                        const std::function<bool()>& pauseBetweenPasses)
{
    qint64 offset = 0;
    QString message = QStringLiteral("Installing Orvanta…");
    double fraction = 0.0;
    int gonePasses = 0;

    for (;;) {
        // Liveness first: a marker written just before the job ends is then read in the very
        // pass that first finds the job gone.
        const bool alive = platform::process::liveness(pid) != platform::process::Liveness::gone;

        std::optional<qint32> exitStatus;
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly)) {
            log.seek(offset);
            const QByteArray bytes = log.readAll();
            offset = log.pos();
            log.close();

            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder.decode(bytes);
            if (!decoder.hasError()) {
                qsizetype start = 0;
                for (qsizetype i = 0; i <= text.size(); ++i) {
                    if (i < text.size() && !isLineBreak(text.at(i)))
                        continue;
                    const QString line = text.mid(start, i - start).trimmed();
                    start = i + 1;
                    if (line.isEmpty())
                        continue;
                    if (onLogLine)
                        onLogLine(line);
                    if (const auto parsed = parseInstallerLine(line)) {
                        if (parsed->message)
                            message = *parsed->message;
                        if (parsed->fraction)
                            fraction = *parsed->fraction;
                        if (onProgress)
                            onProgress(ProgressUpdate{message, fraction, std::nullopt});
                    }
                    if (line.startsWith(QLatin1StringView("EXITCODE:")))
                        exitStatus = parseDecimalInt32(trimmedSpacesAndTabs(QStringView(line).mid(9)));
                }
            }
        }

        if (exitStatus) {
            if (*exitStatus == 0) {
                if (onProgress)
                    onProgress(ProgressUpdate{QStringLiteral("Installation complete"), 1.0, std::nullopt});
                return StreamResult{true, {}};
            }
            return StreamResult{false, QStringLiteral("installer exited with status %1.").arg(*exitStatus)};
        }

        gonePasses = alive ? 0 : gonePasses + 1;
        if (gonePasses >= gonePassesBeforeGivingUp)
            return StreamResult{false, QStringLiteral("Installer process ended unexpectedly.")};

        if (!pauseBetweenPasses())
            return std::unexpected(SetupError::cancellation());
    }
}

} // namespace detail

namespace {

// Runs on a worker thread from start to end: the administrator command blocks it, then it
// follows the log.
Result<void> runInstallation(const QString& packagePath, const QString& installerPath,
                             const std::function<void(ProgressUpdate)>& onProgress,
                             const std::function<void(QString)>& onLogLine, const Options& options)
{
    const QString workFolder = QDir(platform::fs::temporaryDirectory())
                                   .filePath(QStringLiteral("OrvantaSetup-Install-") +
                                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    if (const auto created = platform::fs::createFolder(workFolder); !created)
        return std::unexpected(SetupError::fileSystem(created.error()));
    const QString logPath = QDir(workFolder).filePath(QStringLiteral("install.log"));
    const QString pidPath = QDir(workFolder).filePath(QStringLiteral("pid.txt"));

    const auto runner = options.runner ? options.runner : platform::AdministratorRunner::system();
    const auto output =
        runner->run(detail::commandText(installerPath, packagePath, options.target, logPath, pidPath));
    if (!output) {
        const auto& failure = output.error();
        switch (failure.kind) {
        case platform::AdministratorRunner::Failure::cancelled:
            return std::unexpected(InstallError::make(InstallError::cancelled));
        case platform::AdministratorRunner::Failure::couldNotStart:
            return std::unexpected(SetupError::fileSystem(failure.message));
        case platform::AdministratorRunner::Failure::failed:
            if (!failure.message.isEmpty())
                return std::unexpected(InstallError::make(InstallError::failed, failure.message));
            return std::unexpected(InstallError::make(
                InstallError::failed, QStringLiteral("Could not start installer (status %1)").arg(failure.status)));
        }
    }

    // Anything the shell printed before the number (a warning, say) spoils the output; the pid
    // file holds the number alone.
    auto pid = detail::parseDecimalInt32(*output);
    if (!pid) {
        if (const auto bytes = platform::fs::readWholeFile(pidPath)) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder.decode(*bytes);
            if (!decoder.hasError())
                pid = detail::parseDecimalInt32(text.trimmed());
        }
    }
    if (!pid)
        return std::unexpected(
            InstallError::make(InstallError::failed, QStringLiteral("Could not read installer process ID.")));

    const std::stop_token stopToken = options.stopToken;
    const auto interval = options.pollInterval;
    const auto pause = [&stopToken, interval] {
        std::mutex mutex;
        std::condition_variable_any wakeUp;
        std::unique_lock lock(mutex);
        wakeUp.wait_for(lock, stopToken, interval, [] { return false; });
        return !stopToken.stop_requested();
    };
    const auto streamed = detail::streamInstallerLog(logPath, *pid, onProgress, onLogLine, pause);
    if (!streamed)
        return std::unexpected(streamed.error()); // cancelled: the folder stays for the job still writing to it

    (void)platform::fs::removeItem(workFolder);
    if (!streamed->success)
        return std::unexpected(InstallError::make(InstallError::failed, streamed->message));
    return {};
}

// Installation threads block for the whole installation; they get a pool of their own so that
// they never wait behind (or hold up) other background work. Never destroyed: an installation
// still being followed when the program ends must not hold up its exit.
QThreadPool& installationPool()
{
    static QThreadPool* const pool = [] {
        auto* created = new QThreadPool;
        created->setThreadPriority(QThread::HighPriority); // user-initiated work
        created->setMaxThreadCount(4);
        return created;
    }();
    return *pool;
}

} // namespace

QCoro::Task<Result<void>> installPackage(QString packagePath, std::function<void(ProgressUpdate)> onProgress,
                                         std::function<void(QString)> onLogLine, Options options)
{
    const QString installerPath =
        options.installerPath.isEmpty() ? platform::installer::systemInstallerPath() : options.installerPath;
    auto work = QtConcurrent::run(&installationPool(), [packagePath, installerPath, onProgress = std::move(onProgress),
                                                         onLogLine = std::move(onLogLine),
                                                         options = std::move(options)] {
        return runInstallation(packagePath, installerPath, onProgress, onLogLine, options);
    });
    co_return co_await work;
}

} // namespace InstallManager

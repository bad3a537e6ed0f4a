#pragma once
// Installs a package with the system installer under administrator rights and follows its log.
// Stateless; each call uses its own work folder.
//
// The administrator command only starts the installer in the background (its output going to
// "install.log" in the work folder, its job's process id to "pid.txt") and returns; the
// installation is then followed by reading the log as it grows until the "EXITCODE:" line that
// the command appends when the installer ends. The job belongs to the administrator: it is never
// signalled from here and keeps running if the program ends.

#include "SetupError.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace platform {
class AdministratorRunner;
}

namespace InstallManager {

struct ProgressUpdate
{
    std::optional<QString> message;
    std::optional<double> fraction;
    std::optional<QString> rawLine;

    bool operator==(const ProgressUpdate&) const = default;
};

namespace InstallError {
enum Case { failed, cancelled };
// failed: "Installation failed: " + message; cancelled: "Installation was cancelled — no changes were made."
SetupError make(Case value, const QString& message = {});
} // namespace InstallError

// Where and how the installer runs. The program uses the defaults; tests point the target at a
// private root, the installer at a scripted one and the runner at a prompt-less shell.
struct Options
{
    QString installerPath; // empty: the platform's system installer
    QString target = QStringLiteral("/");
    std::shared_ptr<const platform::AdministratorRunner> runner; // null: the platform's own
    std::chrono::milliseconds pollInterval{500};                 // the pause between two log passes
    std::stop_token stopToken; // a stop request ends the following of the log with the cancellation error
};

// Returns when the installer reported exit status 0. Fails with the file system's error when the
// work folder cannot be made, InstallError::cancelled when the user dismissed the prompt,
// InstallError::failed otherwise, or the cancellation error after a stop request. The work folder
// is removed only after the log has been followed to its end; on the earlier failures and on
// cancellation it stays.
// Call it from a thread with an event loop (the main thread); it waits without blocking it.
// Both callbacks run on one background thread, one at a time, in log order; they must not block
// for long (the log is not read while they run). Every update carries a message and a fraction.
QCoro::Task<Result<void>> installPackage(QString packagePath,
                                         std::function<void(ProgressUpdate)> onProgress,
                                         std::function<void(QString)> onLogLine,
                                         Options options = {});

// The steps of installPackage, reachable for tests; not for the program's other callers.
namespace detail {

struct ParseResult
{
    std::optional<QString> message;
    std::optional<double> fraction;

    bool operator==(const ParseResult&) const = default;
};

struct StreamResult
{
    bool success = false;
    QString message; // empty on success

    bool operator==(const StreamResult&) const = default;
};

// One trimmed log line read as the installer's machine-readable progress, if it is one.
std::optional<ParseResult> parseInstallerLine(const QString& line);

// The text as one single-quoted word of the POSIX shell.
QString shellQuoted(const QString& text);

// The administrator command: the installer and the marker line in a background group writing to
// the log, the group's process id into the pid file, then that file printed.
QString commandText(const QString& installerPath, const QString& packagePath, const QString& target,
                    const QString& logPath, const QString& pidPath);

// A decimal signed 32-bit number: an optional sign and digits, nothing else.
std::optional<qint32> parseDecimalInt32(QStringView text);

// Follows the log of the job `pid` until the marker line or the job's disappearance.
// `pauseBetweenPasses` runs after each pass without a result and returns false when the caller
// asked to stop (then the cancellation error). Blocks; callbacks run on the calling thread.
Result<StreamResult> streamInstallerLog(const QString& logPath, qint32 pid,
                                        const std::function<void(ProgressUpdate)>& onProgress,
                                        const std::function<void(QString)>& onLogLine,
                                        const std::function<bool()>& pauseBetweenPasses);

} // namespace detail

} // namespace InstallManager

#pragma once
// Installs a package with the system installer under administrator rights and follows its log.
// Stateless.
//
// What runs as the administrator is our helper program, given only the package's path and the
// SHA-256 that the package was verified against. It takes the package out of the user's reach,
// checks the digest again as root, starts the installer in a background job and answers with two
// lines: the job's process id and its root-owned work folder, which holds "install.log" (and
// "pid.txt"). The installation is then followed by reading that log as it grows until the
// "EXITCODE:" line that the job appends when the installer ends. The job belongs to the
// administrator: it is never signalled from here, keeps running if the program ends, puts the
// package back into the payloads folder before its marker and removes its folder by itself.

#include "SetupError.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace platform {
class AdministratorRunner;
}

namespace InstallManager {

// What the installing screen says before the installer has said anything.
QString installingMessage();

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

// How the administrator step runs. The program uses the defaults; tests point the helper at a copy
// built for a private root (or a scripted one) and the runner at a prompt-less one.
struct Options
{
    QString helperPath; // empty: the platform's administrator helper
    std::shared_ptr<const platform::AdministratorRunner> runner; // null: the platform's own
    std::chrono::milliseconds pollInterval{500};                 // the pause between two log passes
    // A stop request ends the following of the log with the cancellation error, as the program's
    // quit does (the job runs on as root; the next start follows it again).
    std::stop_token stopToken;
    // Called once, on the installation's thread, when the administrator step has answered and the
    // job has started (the user approved), before its log is followed. Not called for a job that
    // was found running. Must not block.
    std::function<void()> onJobStarted = {};
};

// Installs the package at `packagePath` (a file in the payloads folder) when its bytes still have
// the digest `sha256` (64 hexadecimal digits). Returns when the installer reported exit status 0.
// Fails with the platform's error when the prompt program cannot be started,
// InstallError::cancelled when the user dismissed the prompt, InstallError::failed otherwise (a
// digest that no longer matches gives the integrity-check text, and the package is then gone),
// or the cancellation error after a stop request.
// Call it from a thread with an event loop (the main thread); it waits without blocking it.
// Both callbacks run on one background thread, one at a time, in log order, and at most once per
// read of the log: `onLogLines` with every line the read brought (never an empty list), then
// `onProgress` with the state after them when one of them was a progress line. They must not
// block for long (the log is not read while they run). Every update carries a message and a
// fraction.
QCoro::Task<Result<void>> installPackage(QString packagePath, QString sha256,
                                         std::function<void(ProgressUpdate)> onProgress,
                                         std::function<void(QStringList)> onLogLines,
                                         Options options = {});

// An installation that an administrator's job started by an earlier run of the program is still
// carrying out: the program was quit or killed while it ran. Found at start-up, so that the
// package it holds is not taken for a missing one.
struct RunningJob
{
    QString workFolder;  // the job's root-owned folder, holding "install.log"
    qint32 pid = 0;
    QString packagePath; // the package file in the payloads folder that the job installs and hands back
    QString sha256;      // the digest the job checks it against
    QDateTime startedAt; // when the helper started it (its process id file was written)

    bool operator==(const RunningJob&) const = default;
};

// The job of a work folder in `supportFolder` that still runs for a package in `payloadsFolder`
// (the process named in the folder's "pid.txt" runs the helper on such a package); nothing when
// there is none. A folder whose job has gone (the machine lost power, say) is not one: the
// helper puts its package back on its next run. Blocks briefly (reads a few small files).
std::optional<RunningJob> runningJob(const QString& supportFolder, const QString& payloadsFolder);

// Follows the log of such a job to its end, with the same callbacks, outcomes and errors as
// installPackage after its administrator step. Nothing is signalled or started.
QCoro::Task<Result<void>> followRunningJob(RunningJob job, std::function<void(ProgressUpdate)> onProgress,
                                           std::function<void(QStringList)> onLogLines, Options options = {});

// The copy of `packagePath` (a file in the payloads folder) that a job which ended before handing
// it back left in its work folder in `supportFolder` (the machine lost power, say); nothing when
// there is none. The user can read it there, but only the helper can put it back, which its
// next run does before anything else.
std::optional<QString> strandedPackage(const QString& supportFolder, const QString& packagePath);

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
    // The digest the helper computed when it refused the package as not the verified one.
    std::optional<QString> mismatchDigest;

    bool operator==(const StreamResult&) const = default;
};

// One trimmed log line read as the installer's machine-readable progress, if it is one.
std::optional<ParseResult> parseInstallerLine(const QString& line);

// The arguments handed to the helper: the package path and the digest, after both were checked
// (an absolute path without line breaks, outside /proc, its folder's links resolved as the helper
// requires; 64 hexadecimal digits). Otherwise the failure's text.
std::expected<QStringList, QString> helperArguments(const QString& packagePath, const QString& sha256);

// A decimal signed 32-bit number: an optional sign and digits, nothing else.
std::optional<qint32> parseDecimalInt32(QStringView text);

// Follows the log of the job `pid` until the marker line or the job's disappearance. A non-zero
// marker's message carries, on a second line, the reason of the installer's last error line.
// `pauseBetweenPasses` runs after each pass without a result and returns false when the caller
// asked to stop (then the cancellation error). Blocks; callbacks run on the calling thread, each
// at most once per read of the log (see installPackage).
Result<StreamResult> streamInstallerLog(const QString& logPath, qint32 pid,
                                        const std::function<void(ProgressUpdate)>& onProgress,
                                        const std::function<void(QStringList)>& onLogLines,
                                        const std::function<bool()>& pauseBetweenPasses);

} // namespace detail

} // namespace InstallManager

#pragma once
// Installs a package with the system installer under administrator rights and follows its log.
// Stateless; each call uses its own work folder.

#include "SetupError.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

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
// private root.
struct Options
{
    QString installerPath; // empty: the platform's system installer
    QString target = QStringLiteral("/");
};

// Returns when the installer reported exit status 0. Both callbacks run on a background thread,
// one at a time, in log order; they must not block for long.
QCoro::Task<Result<void>> installPackage(QString packagePath,
                                         std::function<void(ProgressUpdate)> onProgress,
                                         std::function<void(QString)> onLogLine,
                                         Options options = {});

} // namespace InstallManager

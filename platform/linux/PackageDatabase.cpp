// Linux: dpkg's database through dpkg-query, the package tools' own reader of it.
#include "PackageDatabase.h"

#include "Utf8Text.h"

#include <QCoroProcess>
#include <QFileInfo>
#include <QProcess>

namespace platform::packages {

namespace {
// An absolute path, so PATH has no say in what runs.
constexpr auto dpkgQueryProgram = "/usr/bin/dpkg-query";
// dpkg-query's status when no package matches the name.
constexpr int noSuchPackageStatus = 1;
constexpr std::chrono::seconds longestQuery{10};
} // namespace

// Answers with the version, with an empty optional when the package is not installed, or with an
// error text. The parameters are taken by value because the coroutine may outlive the caller's
// arguments while it is suspended.
QCoro::Task<InstalledVersion> installedVersion(QString packageName, QString databaseFolder)
{
    const QString program = QString::fromLatin1(dpkgQueryProgram);
    // A missing program would only be reported after the start's time-out.
    if (!QFileInfo(program).isExecutable())
        co_return std::unexpected(QStringLiteral("%1 is not installed.").arg(program));
    QStringList arguments;
    if (!databaseFolder.isEmpty())
        arguments.append(QStringLiteral("--admindir=") + databaseFolder);
    // The "--" keeps a name that starts with a dash from being read as an option.
    arguments.append({QStringLiteral("--show"), QStringLiteral("--showformat=${db:Status-Status}\t${Version}\n"),
                      QStringLiteral("--"), packageName});

    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProgram(program);
    process.setArguments(arguments);
    auto query = qCoro(process);
    if (!co_await query.start())
        co_return std::unexpected(process.errorString());
    if (!co_await query.waitForFinished(longestQuery)) {
        // The kill is given a second to take effect, since destroying a QProcess that still runs
        // blocks the thread until it ends.
        process.kill();
        co_await query.waitForFinished(std::chrono::seconds(1));
        co_return std::unexpected(QStringLiteral("dpkg-query did not answer."));
    }
    // An exit code means something only after a normal exit, so this comes before the codes are
    // read.
    if (process.exitStatus() != QProcess::NormalExit)
        co_return std::unexpected(QStringLiteral("dpkg-query ended abnormally."));
    if (process.exitCode() == noSuchPackageStatus)
        co_return std::optional<QString>();
    const QString error = utf8::decoded(process.readAllStandardError()).value_or(QString()).trimmed();
    if (process.exitCode() != 0)
        co_return std::unexpected(error.isEmpty() ? QStringLiteral("dpkg-query failed with status %1.").arg(process.exitCode())
                                                  : error);
    const auto output = utf8::decoded(process.readAllStandardOutput());
    if (!output)
        co_return std::unexpected(QStringLiteral("dpkg-query's answer is not UTF-8."));
    // One line for the one name (a name with wildcards is not asked for).
    const QStringList fields = output->trimmed().split(u'\t');
    if (fields.size() != 2)
        co_return std::unexpected(QStringLiteral("dpkg-query's answer cannot be read."));
    // A removed package whose configuration remains reads as config-files and, say, 2.4.1: it has
    // a version but is not installed, so the answer is empty.
    if (fields.at(0) != u"installed" || fields.at(1).trimmed().isEmpty())
        co_return std::optional<QString>();
    co_return std::optional<QString>(fields.at(1).trimmed());
}

} // namespace platform::packages
